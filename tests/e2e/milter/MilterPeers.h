// The peers around zuvmilter in its end-to-end tests: the bridge itself as a process,
// a scripted libmilter milter (python3-milter) as a process, a tap that records the
// bytes the bridge sends to a real milter, a protocol emulator for the replies that
// libmilter never sends, and a client that plays the mail server.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"

namespace zuv::test {

// One milter packet: command letter and data.
struct WirePacket {
  char command = 0;
  std::string data;
};

// The wire form of a packet: 32-bit length (network order), command, data.
std::string wirePacket(char command, const std::string& data = std::string());
// Splits a byte stream into packets (a trailing incomplete packet is dropped).
std::vector<WirePacket> parsePackets(const std::string& bytes);
// Three 32-bit words in network byte order.
std::string words(uint32_t a, uint32_t b, uint32_t c);
// Reverses the milter log's percent-encoding.
std::string percentDecode(const std::string& text);

// The mail server's side of one request: connects, writes `request`, half-closes
// (unless `keepOpen`) and returns everything read until the bridge closes. `host` as
// connectTo takes it.
std::string mailServerRequest(int port, const std::string& request, int timeoutMs = 15000,
                              bool keepOpen = false, const char* host = "127.0.0.1");

// The scripted test milter (tests/support/milters/scripted_milter.py) as a process.
class ScriptedMilter {
 public:
  struct Event {
    int conn = 0;
    std::string name;
    std::vector<std::string> fields;  // decoded
  };

  // Listens on a free TCP port, or on the UNIX-domain socket `socketPath` when given.
  explicit ScriptedMilter(const std::string& socketPath = std::string());
  ~ScriptedMilter();
  bool started() const { return ok; }
  int port() const { return tcpPort; }
  // The script (JSON) read by every later connection.
  void setScript(const std::string& json);
  // Every callback so far, in order.
  std::vector<Event> events();
  // The events of the given name.
  std::vector<Event> events(const std::string& name);
  void clearEvents();
  DaemonProcess& process() { return proc; }

 private:
  DaemonProcess proc;
  TempDir dir;
  int tcpPort = 0;
  bool ok = false;
};

// zuvmilter as a process, with a configuration written from key/value lines.
class Bridge {
 public:
  // `config`: configuration text put before "bindIp "127.0.0.1" bindPort <free>
  // logType "file" logFile <dir>/zuvmilter.log rwTimeout 5" (keys given here win,
  // since the first occurrence of a key counts).
  explicit Bridge(const std::string& config, bool waitForPort = true);
  ~Bridge();
  bool started() const { return ok; }
  int port() const { return bindPort; }
  std::string request(const std::string& bytes, int timeoutMs = 15000) {
    return mailServerRequest(bindPort, bytes, timeoutMs);
  }
  DaemonProcess& process() { return proc; }
  // What the bridge has logged so far.
  std::string logText() const { return readFile(dir.file("zuvmilter.log")); }
  // The message files' directory of this test.
  const TempDir& files() const { return dir; }
  // Stops the bridge with SIGTERM and returns its exit status.
  int stop();

 private:
  DaemonProcess proc;
  TempDir dir;
  int bindPort = 0;
  bool ok = false;
};

// A TCP tap between the bridge and a real milter: forwards both ways and records the
// bytes that the bridge sent (of concurrent connections interleaved as they come).
class WireTap {
 public:
  explicit WireTap(int upstreamPort);
  ~WireTap();
  int port() const { return listenPort; }
  std::string bridgeBytes();
  // The bytes that the milter sent back.
  std::string milterBytes();

 private:
  void serve();
  void pump(int bridge);
  int listenFd = -1;
  int listenPort = 0;
  int upstream;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::string recorded;
  std::string answered;
  std::thread worker;
};

// A milter protocol emulator: answers each received packet with the raw chunks that
// the test's responder gives (written one by one, `pauseMs` apart). A chunk equal
// to kClose closes the connection instead.
class MilterEmulator {
 public:
  static const std::string kClose;
  using Responder = std::function<std::vector<std::string>(const WirePacket&)>;
  explicit MilterEmulator(Responder responder, int pauseMs = 0);
  ~MilterEmulator();
  int port() const { return listenPort; }
  std::vector<WirePacket> received();
  // The usual answers: options with `protocolFlags`, 'c' to every step, 'a' at the end
  // of the body.
  static std::vector<std::string> standard(const WirePacket& in, uint32_t protocolFlags = 0);

 private:
  void serve();
  int listenFd = -1;
  int listenPort = 0;
  Responder responder;
  int pauseMs;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::vector<WirePacket> packets;
  std::thread worker;
};

// A milter that has stopped: it listens (on a free TCP port, or on the UNIX-domain
// socket `socketPath`) but never accepts, and its queue of connections is full.
class StalledMilter {
 public:
  explicit StalledMilter(const std::string& socketPath = std::string());
  ~StalledMilter();
  bool started() const { return queuedFd >= 0; }
  int port() const { return listenPort; }

 private:
  int listenFd = -1;
  int queuedFd = -1;  // the connection that fills the queue
  int listenPort = 0;
};

// A milter on the UNIX-domain socket `socketPath` that answers the negotiation, sends
// `replies` "continue" replies ahead at once and then reads nothing more: what the
// bridge sends piles up on the connection.
class DeafMilter {
 public:
  DeafMilter(const std::string& socketPath, int replies);
  ~DeafMilter();
  bool started() const { return listenFd >= 0; }

 private:
  void serve();
  int listenFd = -1;
  int replies;
  std::atomic<bool> stopping{false};
  std::thread worker;
};

// A message file: headers (each given without its CR LF), a blank line, the body.
std::string message(const std::vector<std::string>& headers, const std::string& body);

}  // namespace zuv::test
