// What the end-to-end tests of the DomainKeys daemons share: RSA keys made with the
// openssl tool, message texts, configuration files, and a running daemon under test
// with its log file. Everything lives in a temporary directory owned by the caller.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/DaemonProcess.h"

namespace dktest {

// The built programs, handed in by the build.
std::string signerProgram();
std::string verifierProgram();

// Adds the suppressions of the daemons' known false reports to TSAN_OPTIONS, for every
// program the tests start from now on.
void addSanitizerSuppressions();

// Runs `command` through the shell; its standard output, and its exit status in `status`.
std::string shell(const std::string& command, int* status = nullptr);

// Connects to 127.0.0.1:`port`, sends each of `chunks` as its own transfer with
// `gapMs` between them, then (with `closeWrite`) shuts the sending side, and returns
// everything read until the daemon closes or `timeoutMs` passes.
std::string talk(int port, const std::vector<std::string>& chunks, int gapMs, bool closeWrite,
                 int timeoutMs = 5000);

// "<prefix><n>.eml", a file name for the n-th message of a test.
std::string numbered(const char* prefix, int n);

// An RSA key pair written by the openssl tool.
struct Key {
  std::string path;       // the private key, unencrypted PEM
  std::string pem;        // its text
  std::string publicDer;  // Base64 of the DER public key, for p= of a key record
};

// A new key of `bits` under `dir`/`name`.pem.
Key makeKey(const std::string& dir, const std::string& name, int bits = 1024);

// A message with CR LF line ends: `headers` (each without its line end), an empty line,
// then `body` taken as it is.
std::string message(const std::vector<std::string>& headers, const std::string& body);

// A typical message from user@`domain`.
std::string simpleMessage(const std::string& domain, const std::string& body = "Hello.\r\n");

// The DNS world of the tests, made on first use: one key pair under selector "sel" for
// every domain below (and a second one for "rotated.test"), served by dnsmasq.
//   example.com           key, policy "o=-"        signall.test      key, "o=-"
//   signall-testing.test  key, "o=-; t=y"           some.test         key, "o=~"
//   testing.test          key, "o=~; t=y"           nopolicy.test     key, no policy
//   nokey.test            no key, "o=-"             revoked.test      empty p=, "o=~"
//   badkey.test           unusable p=, no policy    rotated.test      the second key
//   keytesting.test       key with t=y, "o=-"
// Names under "unreachable.invalid" get a temporary DNS failure.
struct World {
  std::string dir;
  Key key;
  Key rotated;
  std::string error;  // empty when the DNS server runs
};
const World& world();
// Stops the DNS server of the world and removes its files (also done at process exit).
void stopWorld();
// The world's DNS server goes silent, every lookup timing out as when it is down, and
// answers again. "" on success, else why not.
std::string pauseDns();
std::string resumeDns();

// What zuvdkd reads of a header block: its lines and the CR of the empty line after them.
const size_t kVerifierHeaderLimit = 1024 * 1024;

// A message from joe@example.com whose header block, once zuvdksd has signed it with the
// world's 1024-bit key and its default settings (nofws, h=From:X-Pad), takes `signedSize`
// bytes: the signature header, the message's header lines and the CR of the line that
// ends them. So `kVerifierHeaderLimit - signedSize` bytes of header lines still fit.
std::string paddedMessage(size_t signedSize);

// Signs the file at `path` in place with Mail::DKIM and key `key` ("simple" or "nofws";
// `domain` empty: the sender's). False when Mail::DKIM made no signature.
bool mailDkimSign(const std::string& path, const Key& key, const std::string& method,
                  bool headerList = true, const std::string& domain = "");

// Mail::DKIM's result for the file at `path` (pass, fail, invalid, none, temperror).
std::string mailDkimVerify(const std::string& path);

// One daemon process under test: its configuration file and its log file in `dir`.
class Daemon {
 public:
  // Writes the configuration (`settings`, one "name value" per line; bindIp, bindPort,
  // logType, logFile and logLevel are added unless given) and starts `program` in the
  // foreground. started() tells whether its port answers.
  Daemon(const std::string& program, const std::string& dir, const std::string& settings);
  ~Daemon();

  bool started() const { return up; }
  int port() const { return tcpPort; }
  // Sends one request line (bytes as given) and returns the whole answer.
  std::string request(const std::string& bytes, int timeoutMs = 5000) const;
  // "SIGN: <path>\r\n" or "VERI: <path>\r\n" sent; the answer.
  std::string sign(const std::string& path) const;
  std::string verify(const std::string& path, int timeoutMs = 5000) const;
  // Everything logged so far.
  std::string log() const;
  // Stops the daemon with SIGTERM; its exit status.
  int stop();
  zuv::test::DaemonProcess& process() { return *proc; }
  const std::string& configPath() const { return config; }

 private:
  std::unique_ptr<zuv::test::DaemonProcess> proc;
  std::string config;
  std::string logFile;
  int tcpPort;
  bool up;
};

// The signer's usual settings: the key, selector "sel" and what `extra` adds.
std::string signerSettings(const Key& key, const std::string& extra = "");

}  // namespace dktest
