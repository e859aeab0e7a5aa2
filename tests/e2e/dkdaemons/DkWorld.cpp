/*
 * Provides helpers for end-to-end tests of the DomainKeys signer and verifier: locating the two
 * programs, running shell commands, sending raw bytes to a TCP port, making RSA keys with openssl,
 * and building test messages. world() builds one shared set of fixtures on first call: a temporary
 * folder, two keys, and a local DNS server that serves key and policy TXT records. These live in
 * file-scope pointers until stopWorld(), and pauseDns and resumeDns work only after world() has
 * run. Daemon writes its own configuration file, starts a program in the foreground, and stops it
 * on destruction.
 */
#include "DkWorld.h"

#include "support/DnsServer.h"
#include "support/MailDkim.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dktest {

std::string signerProgram() { return ZUVDKSD_PROGRAM; }
std::string verifierProgram() { return ZUVDKD_PROGRAM; }

// Any existing options are kept, with ':' as the separator. For example, "halt_on_error=1" becomes
// "halt_on_error=1:suppressions=<test dir>/tsan.supp". The variable is then overwritten in this
// process's environment.
void addSanitizerSuppressions() {
  const char* given = std::getenv("TSAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  if (!options.empty()) options += ":";
  options += "suppressions=" DK_TEST_DIR "/tsan.supp";
  ::setenv("TSAN_OPTIONS", options.c_str(), 1);
}

// Only the command's standard output is captured. `status` gets the exit code, or -1 if popen
// fails or the command did not exit normally.
std::string shell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int rc = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

std::string talk(int port, const std::vector<std::string>& chunks, int gapMs, bool closeWrite,
                 int timeoutMs) {
  // A failed connect returns "", the same as a connection that gets no answer.
  int fd = zuv::test::connectTo("127.0.0.1", port);
  if (fd < 0) return "";
  std::string answer;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE; sending simply stops at the
    // first error.
    if (::send(fd, chunks[i].data(), chunks[i].size(), MSG_NOSIGNAL) < 0) break;
  }
  // Half-closing the write side tells the daemon that no more input is coming, while its reply can
  // still be read.
  if (closeWrite) ::shutdown(fd, SHUT_WR);
  // One deadline covers all reads. Reading stops when the deadline passes, when poll times out or
  // fails, or when the peer closes or recv fails.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd record{fd, POLLIN, 0};
    if (::poll(&record, 1, left) <= 0) break;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

std::string numbered(const char* prefix, int n) {
  // Built in steps: GCC 12 warns wrongly about the one-expression form at -O3.
  std::string name = prefix;
  name += std::to_string(n);
  name += ".eml";
  return name;
}

// -traditional writes the private key in the PKCS#1 "RSA PRIVATE KEY" form. Errors are discarded,
// so a failed generation leaves pem and publicDer empty rather than failing here.
Key makeKey(const std::string& dir, const std::string& name, int bits) {
  Key key;
  key.path = dir + "/" + name + ".pem";
  shell("openssl genrsa -traditional -out '" + key.path + "' " + std::to_string(bits) +
        " 2>/dev/null");
  key.pem = zuv::test::readFile(key.path);
  // The public key is base64 of its DER encoding on one line, ready to go after "p=" in a DNS key
  // record.
  key.publicDer =
      shell("openssl rsa -in '" + key.path + "' -pubout -outform DER 2>/dev/null | base64 -w0");
  return key;
}

// Each header ends in CRLF, and one more CRLF separates the headers from the body.
std::string message(const std::vector<std::string>& headers, const std::string& body) {
  std::string text;
  for (const std::string& header : headers) text += header + "\r\n";
  return text + "\r\n" + body;
}

std::string simpleMessage(const std::string& domain, const std::string& body) {
  return message(
      {"From: Joe User <joe@" + domain + ">", "To: ann@example.net", "Subject: greetings"}, body);
}

namespace {

// The world's parts live until stopWorld() or the end of the process, whichever comes first.
std::unique_ptr<World> made;
// This holds the world's key files and is removed last.
std::unique_ptr<zuv::test::TempDir> worldDir;
std::unique_ptr<zuv::test::DnsServer> dns;

}  // namespace

// The DNS server goes first, then the world, and the folder holding its keys last.
void stopWorld() {
  dns.reset();
  made.reset();
  worldDir.reset();
}

// Built once; later calls return the same World. A failure to start DNS is stored in `error`, not
// raised, so callers must check it.
const World& world() {
  if (made != nullptr) return *made;
  worldDir.reset(new zuv::test::TempDir());
  auto* dir = worldDir.get();
  made.reset(new World());
  made->dir = dir->path();
  made->key = makeKey(dir->path(), "world", 1024);
  made->rotated = makeKey(dir->path(), "rotated", 1024);
  const std::string key = "k=rsa; p=" + made->key.publicDer;
  auto keyOf = [](const std::string& domain) { return "sel._domainkey." + domain; };
  auto policyOf = [](const std::string& domain) { return "_domainkey." + domain; };
  // Most domains get a key record, a policy record, or both, so each lookup result can be reached.
  // nopolicy.test has only a key, nokey.test only a policy, revoked.test an empty p=, and
  // rotated.test the second key.
  std::vector<zuv::test::TxtRecord> records = {
      {keyOf("example.com"), {key}},
      {policyOf("example.com"), {"o=-"}},
      {keyOf("signall.test"), {key}},
      {policyOf("signall.test"), {"o=-"}},
      {keyOf("signall-testing.test"), {key}},
      {policyOf("signall-testing.test"), {"o=-; t=y"}},
      {keyOf("some.test"), {key}},
      {policyOf("some.test"), {"o=~"}},
      {keyOf("testing.test"), {key}},
      {policyOf("testing.test"), {"o=~; t=y"}},
      {keyOf("nopolicy.test"), {key}},
      {policyOf("nokey.test"), {"o=-"}},
      {keyOf("revoked.test"), {"k=rsa; p="}},
      {policyOf("revoked.test"), {"o=~"}},
      {keyOf("badkey.test"), {"k=rsa; p=AAAAAAAA"}},
      {keyOf("rotated.test"), {"k=rsa; p=" + made->rotated.publicDer}},
      {keyOf("keytesting.test"), {"t=y; " + key}},
      {policyOf("keytesting.test"), {"o=-"}},
  };
  std::vector<std::string> local = {"example.com",  "signall.test",   "signall-testing.test",
                                    "some.test",    "testing.test",   "nopolicy.test",
                                    "nokey.test",   "revoked.test",   "badkey.test",
                                    "rotated.test", "keytesting.test"};
  dns.reset(new zuv::test::DnsServer());
  made->error = dns->start(records, local);
  return *made;
}

std::string pauseDns() { return dns != nullptr ? dns->pause() : "no DNS server"; }

std::string resumeDns() { return dns != nullptr ? dns->resume() : "no DNS server"; }

// The signature text is only measured, never returned. pad is signedSize - 271 - 30 - 3
// (signature, head, then three more bytes), so signedSize must be at least 304; for example, 1000
// gives 696 'p's.
std::string paddedMessage(size_t signedSize) {
  const std::string signature =
      "DomainKey-Signature: a=rsa-sha1; q=dns; c=nofws;\r\n  s=sel; d=example.com;\r\n  b=" +
      std::string(172, 'b') + ";\r\n  h=From:X-Pad;\r\n";
  const std::string head = "From: joe@example.com\r\nX-Pad: ";
  size_t pad = signedSize - signature.size() - head.size() - 2 - 1;
  return head + std::string(pad, 'p') + "\r\n\r\nHello\r\n";
}

bool mailDkimSign(const std::string& path, const Key& key, const std::string& method,
                  bool headerList, const std::string& domain) {
  zuv::test::MailDkimSignature signature =
      zuv::test::MailDkim::sign(key.path, "sel", method, headerList, path, domain);
  if (!signature.ok) return false;
  // The signature header is prepended to the file. The result is false if either signing or the
  // write fails.
  return zuv::test::writeFile(path, signature.header + zuv::test::readFile(path));
}

std::string mailDkimVerify(const std::string& path) {
  zuv::test::MailDkimVerdict verdict = zuv::test::MailDkim::verify(path);
  if (!verdict.error.empty()) return "error: " + verdict.error;
  // Anything but a pass carries Mail::DKIM's reason, so a failing test shows it.
  if (verdict.result != "pass" && !verdict.detail.empty()) {
    return verdict.result + " (" + verdict.detail + ")";
  }
  return verdict.result;
}

Daemon::Daemon(const std::string& program, const std::string& dir, const std::string& settings)
    : proc(new zuv::test::DaemonProcess()), tcpPort(zuv::test::freePort()), up(false) {
  // The counter gives each Daemon in this process its own configuration and log file names.
  static int serial = 0;
  const std::string name = std::to_string(++serial);
  config = dir + "/daemon" + name + ".conf";
  logFile = dir + "/daemon" + name + ".log";
  // The first occurrence of a key wins, so the test's settings go first.
  std::string text = settings + "\n";
  text += "bindIp \"127.0.0.1\"\nbindPort " + std::to_string(tcpPort) + "\n";
  text += "logType \"file\"\nlogFile \"" + logFile + "\"\nlogLevel 2\n";
  zuv::test::writeFile(config, text);
  if (proc->start(program, {"-f", "-u", "root", "-g", "root", "-c", config})) {
    // `up` stays false if the start fails or the port is not accepting within 10000 ms.
    up = proc->waitForPort(tcpPort, 10000);
  }
}

Daemon::~Daemon() {
  if (proc->running()) {
    proc->signal(SIGTERM);
    // A negative result from waitExit after 5000 ms leads to SIGKILL.
    if (proc->waitExit(5000) < 0) proc->signal(SIGKILL);
  }
}

std::string Daemon::request(const std::string& bytes, int timeoutMs) const {
  return zuv::test::requestLine(tcpPort, bytes, timeoutMs);
}

std::string Daemon::sign(const std::string& path) const {
  return request("SIGN: " + path + "\r\n");
}

std::string Daemon::verify(const std::string& path, int timeoutMs) const {
  return request("VERI: " + path + "\r\n", timeoutMs);
}

std::string Daemon::log() const { return zuv::test::readFile(logFile); }

int Daemon::stop() {
  proc->signal(SIGTERM);
  // This returns the exit status from waitExit, which waits up to 10000 ms.
  return proc->waitExit(10000);
}

std::string signerSettings(const Key& key, const std::string& extra) {
  // `extra` goes first, so its keys win over the key path and selector that follow.
  return extra + "\nprivateKeyPath \"" + key.path + "\"\nselector \"sel\"\n";
}

}  // namespace dktest
