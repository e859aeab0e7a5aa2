/*
 * Provides the peers that surround the bridge in end-to-end tests: packet helpers, a client that
 * plays the mail server, two child processes, and four in-process listeners. Packets are framed as
 * a 4-byte network-order length, a command byte and data, and the length counts the command byte.
 * The scripted milter process is driven only through files: a script file it reads and a
 * tab-separated event log it writes. The tap, emulator and deaf listener each start a worker
 * thread in the constructor and stop it by setting `stopping` and joining. Their loops poll with
 * 100 ms timeouts so that the flag is noticed. Recorded bytes and packets are shared with the test
 * thread under `lock`.
 */
#include "MilterPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zuv::test {

namespace {

using Clock = std::chrono::steady_clock;

int listenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 128) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Waits up to `ms` for the descriptor to become readable; true when it did.
bool readable(int fd, int ms) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, ms) > 0;
}

// Retries recv until all `length` bytes are in, waiting up to 30 s before each read. Returns false
// on a timeout, end of stream or error, and leaves any partial data in `buffer`.
bool readExactly(int fd, char* buffer, size_t length) {
  size_t got = 0;
  while (got < length) {
    if (!readable(fd, 30000)) return false;
    ssize_t n = ::recv(fd, buffer + got, length - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE in the
// test process.
bool writeAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

const char* pythonPath() { return "/usr/bin/python3"; }

}  // namespace

// The length counts the command byte. For example, 'c' with no data gives 00 00 00 01 'c', 5 bytes
// in all.
std::string wirePacket(char command, const std::string& data) {
  uint32_t length = htonl(static_cast<uint32_t>(data.size() + 1));
  std::string bytes(reinterpret_cast<const char*>(&length), 4);
  bytes.push_back(command);
  bytes += data;
  return bytes;
}

std::vector<WirePacket> parsePackets(const std::string& bytes) {
  std::vector<WirePacket> packets;
  size_t at = 0;
  // At least a header plus a command byte must remain. A zero length or a packet longer than the
  // remaining bytes ends parsing. For example, "\0\0\0\x01c" yields one 'c' packet with empty data
  // and advances `at` by 5.
  while (at + 5 <= bytes.size()) {
    uint32_t length;
    memcpy(&length, bytes.data() + at, 4);
    length = ntohl(length);
    if (length == 0 || at + 4 + length > bytes.size()) break;
    WirePacket packet;
    packet.command = bytes[at + 4];
    packet.data = bytes.substr(at + 5, length - 1);
    packets.push_back(packet);
    at += 4 + length;
  }
  return packets;
}

// Gives 12 bytes, each word converted to network order.
std::string words(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t raw[3] = {htonl(a), htonl(b), htonl(c)};
  return std::string(reinterpret_cast<const char*>(raw), sizeof(raw));
}

std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Takes two characters after '%' as hex only if both exist; otherwise the '%' is copied as it
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Returns an empty string when the connection fails.
std::string mailServerRequest(int port, const std::string& request, int timeoutMs, bool keepOpen,
                              const char* host) {
  int fd = connectTo(host, port);
  if (fd < 0) return std::string();
  writeAll(fd, request);
  // Half-closing makes the server read end of stream after the request while its reply can still
  // come back.
  if (!keepOpen) shutdown(fd, SHUT_WR);
  std::string answer;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    // Recomputing the remaining time each round keeps the total wait within `timeoutMs`, however
    // many chunks arrive.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !readable(fd, static_cast<int>(left.count()))) break;
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

// ---------------------------------------------------------------- ScriptedMilter

ScriptedMilter::ScriptedMilter(const std::string& socketPath) {
  std::string socketName;
  if (socketPath.empty()) {
    tcpPort = freePort();
    socketName = "inet:" + std::to_string(tcpPort) + "@127.0.0.1";
  } else {
    socketName = "unix:" + socketPath;
  }
  // Both files exist before the child starts, so it can open them at once.
  writeFile(dir.file("script.json"), "{}");
  writeFile(dir.file("events.log"), "");
  if (!proc.start(pythonPath(), {SCRIPTED_MILTER_PATH, socketName, dir.file("script.json"),
                                 dir.file("events.log")}))
    return;
  if (socketPath.empty()) {
    ok = proc.waitForPort(tcpPort, 10000);
  } else {
    // Checks up to 200 times, 50 ms apart (about 10 s), for the path to appear as a socket, and
    // gives up early if the process has exited.
    for (int i = 0; i < 200 && proc.running(); ++i) {
      struct stat info;
      if (stat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ok = true;
        break;
      }
      usleep(50000);
    }
  }
  // The probe connection of the port wait counts as a connection of its own.
  usleep(100000);
  // Clearing after the pause drops the probe's events, so tests see only the connections they
  // make.
  clearEvents();
}

ScriptedMilter::~ScriptedMilter() {
  proc.signal(SIGKILL);
  proc.waitExit(5000);
}

// Writes under a temporary name and renames over the old file, so a connection reading the script
// sees the whole old or the whole new text.
void ScriptedMilter::setScript(const std::string& json) {
  writeFile(dir.file("script.json.new"), json);
  rename(dir.file("script.json.new").c_str(), dir.file("script.json").c_str());
}

// Rereads the whole log on each call. A line such as "3\theader\tSubject\tHi%20there" gives conn
// 3, name "header" and fields "Subject" and "Hi there". atoi gives 0 for a non-numeric first
// field, and lines with fewer than two fields are skipped.
std::vector<ScriptedMilter::Event> ScriptedMilter::events() {
  std::vector<Event> result;
  std::istringstream lines(readFile(dir.file("events.log")));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      // With no tab left, npos takes the rest of the line as the last field.
      parts.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (parts.size() < 2) continue;
    Event event;
    event.conn = std::atoi(parts[0].c_str());
    event.name = parts[1];
    for (size_t i = 2; i < parts.size(); ++i) event.fields.push_back(percentDecode(parts[i]));
    result.push_back(event);
  }
  return result;
}

std::vector<ScriptedMilter::Event> ScriptedMilter::events(const std::string& name) {
  std::vector<Event> result;
  for (const Event& event : events())
    if (event.name == name) result.push_back(event);
  return result;
}

void ScriptedMilter::clearEvents() { writeFile(dir.file("events.log"), ""); }

// ---------------------------------------------------------------- Bridge

Bridge::Bridge(const std::string& config, bool waitForPort) {
  bindPort = freePort();
  // The generated keys go after the caller's text; the header's note on which occurrence of a key
  // counts applies here.
  std::string text = config + "\nbindIp \"127.0.0.1\" bindPort " + std::to_string(bindPort) +
                     "\nlogType \"file\" logFile \"" + dir.file("zuvmilter.log") +
                     "\"\nrwTimeout 5\n";
  writeFile(dir.file("zuvmilter.conf"), text);
  if (!proc.start(ZUVMILTER_PATH,
                  {"-f", "-u", "root", "-g", "root", "-c", dir.file("zuvmilter.conf")}))
    return;
  // Without waiting, `ok` only reflects that the process started.
  ok = !waitForPort || proc.waitForPort(bindPort, 10000);
}

Bridge::~Bridge() {
  // A negative result from the first wait leads to SIGKILL. The final wait runs on every path,
  // including when the process was not running.
  if (proc.running()) {
    proc.signal(SIGTERM);
    if (proc.waitExit(5000) < 0) proc.signal(SIGKILL);
  }
  proc.waitExit(5000);
}

int Bridge::stop() {
  proc.signal(SIGTERM);
  return proc.waitExit(10000);
}

// ---------------------------------------------------------------- WireTap

WireTap::WireTap(int upstreamPort) : upstream(upstreamPort) {
  // The worker runs `serve` and shares `lock`, `recorded` and `answered` with the accessors.
  listenFd = listenLoopback(listenPort);
  worker = std::thread([this] { serve(); });
}

WireTap::~WireTap() {
  // `stopping` must be set before the join, or the serve loop and its pumps never end.
  stopping = true;
  worker.join();
  if (listenFd >= 0) close(listenFd);
}

std::string WireTap::bridgeBytes() {
  std::lock_guard<std::mutex> guard(lock);
  return recorded;
}

std::string WireTap::milterBytes() {
  std::lock_guard<std::mutex> guard(lock);
  return answered;
}

// Accepts bridge connections and runs one pump thread for each, joining all of them once stopping
// is seen.
void WireTap::serve() {
  std::vector<std::thread> pumps;
  while (!stopping) {
    if (!readable(listenFd, 100)) continue;
    int bridge = accept(listenFd, nullptr, nullptr);
    if (bridge < 0) continue;
    pumps.emplace_back([this, bridge] { pump(bridge); });
  }
  for (std::thread& t : pumps) t.join();
}

void WireTap::pump(int bridge) {
  // Opens one upstream connection per accepted bridge connection. If that fails, the bridge
  // connection is closed at once.
  int milter = connectTo("127.0.0.1", upstream);
  if (milter < 0) {
    close(bridge);
    return;
  }
  std::vector<char> buffer(65536);
  bool open = true;
  while (open && !stopping) {
    pollfd entries[2] = {{bridge, POLLIN, 0}, {milter, POLLIN, 0}};
    if (poll(entries, 2, 100) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      // POLLHUP and POLLERR are included so that recv returns 0 or -1 and ends both sides
      // together.
      if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(entries[i].fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        open = false;
        break;
      }
      {
        std::lock_guard<std::mutex> guard(lock);
        (i == 0 ? recorded : answered).append(buffer.data(), static_cast<size_t>(n));
      }
      if (!writeAll(i == 0 ? milter : bridge, std::string(buffer.data(), static_cast<size_t>(n))))
        open = false;
    }
  }
  close(bridge);
  close(milter);
}

// ---------------------------------------------------------------- MilterEmulator

const std::string MilterEmulator::kClose = "\x01close\x01";

MilterEmulator::MilterEmulator(Responder r, int pause) : responder(std::move(r)), pauseMs(pause) {
  listenFd = listenLoopback(listenPort);
  worker = std::thread([this] { serve(); });
}

MilterEmulator::~MilterEmulator() {
  stopping = true;
  worker.join();
  if (listenFd >= 0) close(listenFd);
}

std::vector<WirePacket> MilterEmulator::received() {
  std::lock_guard<std::mutex> guard(lock);
  return packets;
}

std::vector<std::string> MilterEmulator::standard(const WirePacket& in, uint32_t protocolFlags) {
  // The options reply carries three words, the last being `protocolFlags`; 'E' gets 'a' and any
  // other command gets 'c'.
  if (in.command == 'O') return {wirePacket('O', words(2, 0x3F, protocolFlags))};
  if (in.command == 'E') return {wirePacket('a')};
  return {wirePacket('c')};
}

// Serves one connection at a time. The next accept happens only after the peer closes, a read
// fails or kClose is reached.
void MilterEmulator::serve() {
  while (!stopping) {
    if (!readable(listenFd, 100)) continue;
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    // TCP_NODELAY sends each chunk at once, so pauses keep chunks apart rather than letting them
    // coalesce.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    bool open = true;
    while (open && !stopping) {
      char header[4];
      // While a connection is open, each read waits up to 30 s, so `stopping` is noticed only
      // between packets or after a timeout.
      if (!readExactly(fd, header, 4)) break;
      uint32_t length;
      memcpy(&length, header, 4);
      length = ntohl(length);
      // A length of 0 or above 64 MiB ends the connection. Because length is at least 1, body[0]
      // always holds the command.
      if (length == 0 || length > (64u << 20)) break;
      std::string body(length, '\0');
      if (!readExactly(fd, body.data(), length)) break;
      WirePacket packet;
      packet.command = body[0];
      packet.data = body.substr(1);
      {
        std::lock_guard<std::mutex> guard(lock);
        packets.push_back(packet);
      }
      bool first = true;
      // The responder runs on the worker thread, once per packet.
      for (const std::string& chunk : responder(packet)) {
        if (chunk == kClose) {
          open = false;
          break;
        }
        // Pauses only between chunks, never before the first.
        if (!first && pauseMs > 0) usleep(pauseMs * 1000);
        first = false;
        if (!writeAll(fd, chunk)) {
          open = false;
          break;
        }
      }
    }
    close(fd);
  }
}

// ---------------------------------------------------------------- StalledMilter

namespace {

// A UNIX-domain stream socket listening at `path` with a queue of `backlog`; -1.
int listenLocal(const std::string& path, int backlog) {
  sockaddr_un address{};
  // The path and its terminating NUL must fit in sun_path.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Removing a leftover file at the path lets bind succeed.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

StalledMilter::StalledMilter(const std::string& socketPath) {
  // A queue of length 0 holds one connection that is not accepted; the next waits.
  if (socketPath.empty()) {
    // On any failure it returns with `queuedFd` at -1, so started() is false. The destructor still
    // closes `listenFd`.
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listenFd, 0) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    listenPort = ntohs(address.sin_port);
    // The object's own connection takes the single queue slot.
    queuedFd = connectTo("127.0.0.1", listenPort);
    return;
  }
  listenFd = listenLocal(socketPath, 0);
  if (listenFd < 0) return;
  // Connects to itself so that the UNIX-domain queue is full as well.
  queuedFd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (queuedFd >= 0 &&
      ::connect(queuedFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(queuedFd);
    queuedFd = -1;
  }
}

StalledMilter::~StalledMilter() {
  if (queuedFd >= 0) close(queuedFd);
  if (listenFd >= 0) close(listenFd);
}

// ---------------------------------------------------------------- DeafMilter

DeafMilter::DeafMilter(const std::string& socketPath, int count) : replies(count) {
  // The worker starts only if listening succeeded, which is why the destructor checks joinable().
  listenFd = listenLocal(socketPath, 4);
  if (listenFd >= 0) worker = std::thread([this] { serve(); });
}

DeafMilter::~DeafMilter() {
  stopping = true;
  if (worker.joinable()) worker.join();
  if (listenFd >= 0) close(listenFd);
}

void DeafMilter::serve() {
  std::vector<int> connections;
  // Accepted descriptors are kept open until the loop ends, so data the bridge sends stays unread
  // on them.
  while (!stopping) {
    if (!readable(listenFd, 100)) continue;
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    connections.push_back(fd);
    // 17 bytes is the whole options packet from the bridge as wirePacket frames it: 4 length
    // bytes, 'O' and 12 bytes of words. A connection whose read fails is kept open but gets no
    // answer.
    char options[17];
    if (!readExactly(fd, options, sizeof(options))) continue;
    std::string answer = wirePacket('O', words(2, 0x3F, 0));
    // Everything goes in one write. For example, 3 replies give 17 + 3 × 5 = 32 bytes.
    for (int i = 0; i < replies; ++i) answer += wirePacket('c');
    writeAll(fd, answer);
  }
  for (int fd : connections) close(fd);
}

// For example, {"Subject: x"} with body "hi" gives "Subject: x\r\n\r\nhi".
std::string message(const std::vector<std::string>& headers, const std::string& body) {
  std::string text;
  for (const std::string& header : headers) text += header + "\r\n";
  return text + "\r\n" + body;
}

}  // namespace zuv::test
