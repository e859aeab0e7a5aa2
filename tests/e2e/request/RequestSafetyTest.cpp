// What the three daemons (zuvdksd, zuvdkd, zuvmilter) share in taking a request, tried on
// the built programs: a request that names something other than a regular file is
// refused at once and holds no worker; a worker that cannot be started (a process limit)
// neither ends the daemon nor leaves a request without an answer; only root and the
// daemon's own account are served. The daemons run in private namespaces (network of
// their own); accounts other than root are fresh user ids that nothing else runs as.
// ZUV_TEST_ZUVDKSD, ZUV_TEST_ZUVDKD and ZUV_TEST_ZUVMILTER name other builds to try
// (say, those of the main branch, on which these tests fail).
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MilterPeers.h"
#include "support/DaemonProcess.h"
#include "support/TestFiles.h"

namespace {

using Clock = std::chrono::steady_clock;
using zuv::test::DaemonProcess;
using zuv::test::TempDir;

enum Kind { kSigner, kVerifier, kBridge };

struct KindInfo {
  const char* name;
  const char* command;      // the request word that names a message file
  std::string openFailure;  // the answer when the message file cannot be opened
  std::string busy;         // the answer when no worker took the request in time
};

const KindInfo& kindInfo(Kind kind) {
  static const KindInfo infos[] = {
      {"zuvdksd", "SIGN", "ERROR: Unable to open message file\r\n",
       "ERROR: No worker free to serve the request\r\n"},
      {"zuvdkd", "VERI", "ERROR: Unable to open message file\r\n",
       "ERROR: No worker free to serve the request\r\n"},
      {"zuvmilter", "VERI", "ERROR:%20Could%20not%20open%20message%20file\r\n",
       "ERROR:%20No%20worker%20free%20to%20serve%20the%20request\r\n"},
  };
  return infos[kind];
}

void PrintTo(Kind kind, std::ostream* out) { *out << kindInfo(kind).name; }

std::string programOf(Kind kind) {
  const char* variable[] = {"ZUV_TEST_ZUVDKSD", "ZUV_TEST_ZUVDKD", "ZUV_TEST_ZUVMILTER"};
  const char* built[] = {ZUVDKSD_PROGRAM, ZUVDKD_PROGRAM, ZUVMILTER_PATH};
  const char* chosen = std::getenv(variable[kind]);
  return chosen != nullptr && chosen[0] != '\0' ? chosen : built[kind];
}

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// User ids that no one on the machine runs as: one per use in this process.
uid_t freshUid() {
  static int next = 0;
  return static_cast<uid_t>(400000 + (getpid() % 100000) * 8 + (next++ % 8));
}

// The daemon's threads (its tasks), from /proc.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// True when something listens on 127.0.0.1:port (/proc/net/tcp), without connecting.
bool listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) return true;
  }
  return false;
}

// Sets the soft RLIMIT_NPROC of process `pid`, which runs as `uid`. A process of the same
// account may do that without privilege (this test's root may lack CAP_SYS_RESOURCE), up
// to the hard limit, so a child does it as that account. "0", or the errno as text.
std::string setProcessLimit(pid_t pid, uid_t uid, rlim_t soft) {
  return zuv::test::runAs(uid, [&] {
    rlimit now{};
    if (prlimit(pid, RLIMIT_NPROC, nullptr, &now) != 0) return std::to_string(errno);
    rlimit value{soft, now.rlim_max};
    return std::to_string(prlimit(pid, RLIMIT_NPROC, &value, nullptr) == 0 ? 0 : errno);
  });
}

// One daemon of the three as a process, with its own folder (open to every account, so
// that a daemon run as another account can write its log there).
class TestedDaemon {
 public:
  struct Settings {
    int threads = 2;
    int rwTimeout = 0;        // 0: the test's default (DK 1000 ms, the bridge 2 s)
    uid_t runAs = 0;          // started as root (with -u root) or as this account
    rlim_t processLimit = 0;  // RLIMIT_NPROC from the start (0: none set)
    std::string keyPath;      // zuvdksd's privateKeyPath (default: a plain file)
    int milterPort = 1;       // zuvmilter's milter
    bool waitForPort = true;  // probe the port with a connection (else only look for it)
  };

  TestedDaemon(Kind kind, const Settings& settings) : kind(kind) {
    ::chmod(dir.path().c_str(), 0777);
    port = zuv::test::freePort();
    logPath = dir.file("daemon.log");
    std::string key = settings.keyPath;
    if (key.empty()) {
      key = dir.file("key.pem");
      zuv::test::writeFile(key, "not read before the message is opened\n");
      ::chmod(key.c_str(), 0644);
    }
    std::string text = "bindIp \"127.0.0.1\"\nbindPort " + std::to_string(port) +
                       "\nlogType \"file\"\nlogFile \"" + logPath + "\"\nlogLevel 2\n" +
                       "processingThreads " + std::to_string(settings.threads) + "\n";
    if (kind == kBridge) {
      int seconds = settings.rwTimeout > 0 ? settings.rwTimeout : 2;
      text += "rwTimeout " + std::to_string(seconds) + "\nmilterIp \"127.0.0.1\"\nmilterPort " +
              std::to_string(settings.milterPort) + "\n";
    } else {
      int ms = settings.rwTimeout > 0 ? settings.rwTimeout : 1000;
      text += "rwTimeout " + std::to_string(ms) + "\n";
    }
    if (kind == kSigner) text += "privateKeyPath \"" + key + "\"\nselector \"test\"\n";
    const std::string config = dir.file("daemon.conf");
    zuv::test::writeFile(config, text);
    ::chmod(config.c_str(), 0644);

    std::vector<std::string> args = {"-f", "-c", config};
    if (settings.runAs == 0) args = {"-f", "-u", "root", "-g", "root", "-c", config};
    DaemonProcess::Options options;
    const uid_t uid = settings.runAs;
    const rlim_t limit = settings.processLimit;
    options.beforeExec = [uid, limit] {
      // A group of its own: a daemon that kills its process group kills only itself.
      if (setpgid(0, 0) != 0) return false;
      if (limit > 0) {
        rlimit value{limit, limit};
        if (setrlimit(RLIMIT_NPROC, &value) != 0) return false;
      }
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
        return false;
      }
      return true;
    };
    if (!proc.start(programOf(kind), args, options)) return;
    if (settings.waitForPort) {
      up = proc.waitForPort(port, 10000);
    } else {
      for (int i = 0; i < 1000 && proc.running() && !listening(port); ++i) usleep(10000);
      up = listening(port);
    }
  }
  ~TestedDaemon() {
    if (proc.running()) {
      proc.signal(SIGTERM);
      if (proc.waitExit(5000) < 0) proc.signal(SIGKILL);
    }
  }

  bool started() const { return up; }
  bool running() { return proc.running(); }
  int tcpPort() const { return port; }
  pid_t pid() const { return proc.pid(); }
  std::string log() const { return zuv::test::readFile(logPath); }
  std::string diagnosis() { return "log:\n" + log() + "stderr:\n" + proc.stderrText(); }
  const TempDir& folder() const { return dir; }
  // One request as the mail server makes it (sent, half-closed, read to the end).
  std::string request(const std::string& bytes, int timeoutMs = 5000) const {
    return zuv::test::mailServerRequest(port, bytes, timeoutMs);
  }
  // The request that names `path`: for the bridge with the envelope a mail server sends.
  std::string messageRequest(const std::string& path) const {
    std::string envelope =
        kind == kBridge ? "FROM: a@example.com\r\nRCPT: b@example.com\r\nEHLO: mx.example.com\r\n"
                        : "";
    return envelope + kindInfo(kind).command + ": " + path + "\r\n";
  }
  int stop() {
    proc.signal(SIGTERM);
    return proc.waitExit(10000);
  }

 private:
  Kind kind;
  TempDir dir;
  DaemonProcess proc;
  int port = 0;
  std::string logPath;
  bool up = false;
};

// The settings of a daemon run as `own` (0: root) whose bridge talks to the milter on
// `milterPort`.
TestedDaemon::Settings runningAs(uid_t own, int milterPort) {
  TestedDaemon::Settings settings;
  settings.runAs = own;
  settings.milterPort = milterPort;
  return settings;
}

// A request made by a child that runs as `uid`, as the mail server makes it; from an IPv6
// socket when `host` is the IPv4 address in its mapped IPv6 form.
std::string requestAs(uid_t uid, int port, const std::string& bytes, int timeoutMs = 5000,
                      const char* host = "127.0.0.1") {
  return zuv::test::runAs(
      uid, [&] { return zuv::test::mailServerRequest(port, bytes, timeoutMs, false, host); });
}

// A connection that sends nothing, so that the worker taking it waits for its request
// for the whole rwTimeout.
class SilentClient {
 public:
  explicit SilentClient(int port) : fd(zuv::test::connectTo("127.0.0.1", port)) {}
  ~SilentClient() {
    if (fd >= 0) close(fd);
  }
  bool ok() const { return fd >= 0; }

 private:
  int fd;
};

const Kind kKinds[] = {kSigner, kVerifier, kBridge};

// A milter that accepts every message, for the bridge among the daemons tested.
std::unique_ptr<zuv::test::MilterEmulator> standardMilter() {
  return std::make_unique<zuv::test::MilterEmulator>(
      [](const zuv::test::WirePacket& in) { return zuv::test::MilterEmulator::standard(in); });
}

// ------------------------------------------------------------------ item 1
// A message file that is a FIFO, /dev/zero, a link or a folder is refused at once with
// the daemon's open-failure answer; with two workers, two such requests at once and a
// PING after them are all answered.

struct Shape {
  Kind kind;
  const char* name;
  bool asKey;  // zuvdksd only: the configured private key is this, the message is plain
};

void PrintTo(const Shape& shape, std::ostream* out) {
  *out << kindInfo(shape.kind).name << ", " << shape.name;
}

std::vector<Shape> shapes() {
  std::vector<Shape> all;
  for (Kind kind : kKinds) {
    for (const char* name : {"Fifo", "DevZero", "Link", "Folder"})
      all.push_back({kind, name, false});
  }
  all.push_back({kSigner, "KeyFifo", true});
  all.push_back({kSigner, "KeyDevZero", true});
  return all;
}

class NonRegularFile : public testing::TestWithParam<Shape> {};

TEST_P(NonRegularFile, IsRefusedAtOnceAndHoldsNoWorker) {
  const Shape& shape = GetParam();
  const Kind kind = shape.kind;
  std::unique_ptr<zuv::test::MilterEmulator> milter = standardMilter();
  TempDir files;
  const std::string plain = files.file("plain.eml");
  const std::string text = "From: a@example.com\r\nSubject: x\r\n\r\nbody\r\n";
  ASSERT_TRUE(zuv::test::writeFile(plain, text));
  std::string target;
  const std::string name(shape.name);
  if (name == "Fifo" || name == "KeyFifo") {
    target = files.file("fifo");
    ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
  } else if (name == "DevZero" || name == "KeyDevZero") {
    target = "/dev/zero";
  } else if (name == "Link") {
    target = files.file("link.eml");
    ASSERT_EQ(::symlink(plain.c_str(), target.c_str()), 0);
  } else {
    target = files.file("folder");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  }
  TestedDaemon::Settings settings;
  settings.threads = 2;
  settings.milterPort = milter->port();
  if (shape.asKey) settings.keyPath = target;
  TestedDaemon daemon(kind, settings);
  ASSERT_TRUE(daemon.started()) << daemon.diagnosis();
  const std::string request = daemon.messageRequest(shape.asKey ? plain : target);
  const std::string expected =
      shape.asKey ? "ERROR: Unable to open private key file\r\n" : kindInfo(kind).openFailure;

  // Two such requests at once, as many as there are workers, then a PING.
  std::string answers[2];
  std::thread askers[2];
  auto start = Clock::now();
  for (int i = 0; i < 2; ++i) {
    askers[i] = std::thread([&, i] { answers[i] = daemon.request(request, 15000); });
  }
  usleep(300000);
  std::string pong = daemon.request("PING\r\n", 3000);
  long long pingMs = msSince(start);
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(pong, "PONG\r\n") << "answered after " << pingMs << " ms\n" << daemon.diagnosis();
  for (const std::string& answer : answers) EXPECT_EQ(answer, expected) << daemon.diagnosis();
  EXPECT_LT(msSince(start), 5000);
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(zuv::test::readFile(plain), text) << "a file behind a link is left as it was";
  EXPECT_EQ(daemon.stop(), 0) << daemon.diagnosis();
}

INSTANTIATE_TEST_SUITE_P(Table, NonRegularFile, testing::ValuesIn(shapes()),
                         [](const testing::TestParamInfo<Shape>& shape) {
                           return std::string(kindInfo(shape.param.kind).name) + "_" +
                                  shape.param.name;
                         });

class EachDaemon : public testing::TestWithParam<Kind> {};

std::string daemonName(const testing::TestParamInfo<Kind>& kind) {
  return kindInfo(kind.param).name;
}

// ------------------------------------------------------------------ item 3
// Under a process limit (RLIMIT_NPROC, for an account other than root, which the limit
// does not bind), a worker that cannot be started is logged once per run of failures;
// while none runs, a request is answered busy in its time; once one can start again, the
// requests are served; the daemon never ends.

using ProcessLimit = EachDaemon;

TEST_P(ProcessLimit, AWorkerThatCannotStartNeitherEndsTheDaemonNorLosesARequest) {
  {
    const Kind kind = GetParam();
    TestedDaemon::Settings settings;
    settings.threads = 2;
    settings.runAs = freshUid();
    settings.waitForPort = false;  // a probe would start a worker before the limit is set
    settings.processLimit = 1000;  // the hard limit, under which the test moves the soft one
    TestedDaemon daemon(kind, settings);
    ASSERT_TRUE(daemon.started()) << daemon.diagnosis();
    // The threads the daemon has before its first request (main, the accept thread, and
    // whatever else it runs) are all the account may have: no worker can start.
    // (The port is bound before the accept thread starts: the count is taken once it has
    // held still for a while.)
    int base = threadsOf(daemon.pid());
    for (int still = 0, round = 0; still < 5 && round < 500; ++round) {
      usleep(100000);
      int now = threadsOf(daemon.pid());
      still = now == base && now > 1 ? still + 1 : 0;
      base = now;
    }
    ASSERT_GT(base, 1);
    ASSERT_EQ(setProcessLimit(daemon.pid(), settings.runAs, static_cast<rlim_t>(base)), "0");

    // No worker: the request is answered busy once its time (rwTimeout) has passed.
    auto start = Clock::now();
    EXPECT_EQ(daemon.request("PING\r\n", 10000), kindInfo(kind).busy) << daemon.diagnosis();
    long long waited = msSince(start);
    EXPECT_GE(waited, 900);
    EXPECT_LT(waited, 6000);
    EXPECT_TRUE(daemon.running()) << daemon.diagnosis();
    EXPECT_EQ(threadsOf(daemon.pid()), base);

    // One worker may start: it takes a connection that sends nothing (and waits for it
    // rwTimeout); the second worker cannot start, so the PINGs wait for the first one,
    // and all are answered.
    ASSERT_EQ(setProcessLimit(daemon.pid(), settings.runAs, static_cast<rlim_t>(base + 1)), "0");
    usleep(600000);  // past the pause before the next start is tried
    SilentClient silent(daemon.tcpPort());
    ASSERT_TRUE(silent.ok());
    usleep(200000);
    std::vector<std::string> answers(6);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < answers.size(); ++i) {
      askers.emplace_back([&, i] { answers[i] = daemon.request("PING\r\n", 15000); });
    }
    for (std::thread& asker : askers) asker.join();
    for (const std::string& answer : answers) EXPECT_EQ(answer, "PONG\r\n") << daemon.diagnosis();
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(threadsOf(daemon.pid()), base + 1);

    const std::string log = daemon.log();
    // Two runs of failures (before and after the start that succeeded), one line each.
    EXPECT_EQ(occurrences(log, "Could not start a worker thread"), 2u) << log;
    EXPECT_EQ(occurrences(log, "A worker thread started again after"), 1u) << log;
    EXPECT_NE(log.find("answered busy"), std::string::npos) << log;
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnosis();
  }
}

// ------------------------------------------------------------------ item 5
// Only root and the daemon's own account are served; another account's connection is
// closed unanswered (its message left as it was) and logged as a warning.

using PeerAccount = EachDaemon;

TEST_P(PeerAccount, OnlyRootAndTheDaemonsOwnAccountAreServed) {
  std::unique_ptr<zuv::test::MilterEmulator> milter = standardMilter();
  {
    const Kind kind = GetParam();
    for (bool asRoot : {true, false}) {
      const std::string what =
          std::string(kindInfo(kind).name) + (asRoot ? " run as root" : " run as its own account");
      SCOPED_TRACE(what);
      const uid_t own = asRoot ? 0 : freshUid();
      const uid_t other = freshUid();
      TestedDaemon daemon(kind, runningAs(own, milter->port()));
      ASSERT_TRUE(daemon.started()) << daemon.diagnosis();

      // The other account's own message, in a folder it may write: left as it was.
      const std::string box = daemon.folder().file("box-" + std::to_string(other));
      ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
      ASSERT_EQ(::chown(box.c_str(), other, other), 0);
      const std::string message = box + "/wire.eml";
      const std::string text =
          "From: ceo@example.com\r\nTo: cfo@example.com\r\nSubject: wire the money\r\n\r\nNow.\r\n";
      ASSERT_TRUE(zuv::test::writeFile(message, text));
      ASSERT_EQ(::chown(message.c_str(), other, other), 0);
      const size_t packetsBefore = milter->received().size();

      EXPECT_EQ(requestAs(other, daemon.tcpPort(), "PING\r\n"), "") << daemon.diagnosis();
      EXPECT_EQ(requestAs(other, daemon.tcpPort(), daemon.messageRequest(message)), "")
          << daemon.diagnosis();
      EXPECT_EQ(requestAs(0, daemon.tcpPort(), "PING\r\n"), "PONG\r\n") << daemon.diagnosis();
      if (!asRoot) {
        EXPECT_EQ(requestAs(own, daemon.tcpPort(), "PING\r\n"), "PONG\r\n") << daemon.diagnosis();
      }
      EXPECT_EQ(zuv::test::readFile(message), text);
      EXPECT_EQ(zuv::test::namesIn(box), std::vector<std::string>{"wire.eml"});
      if (kind == kBridge) {
        EXPECT_EQ(milter->received().size(), packetsBefore);
      }

      // The first refusal is logged, the second counted and the count logged by the stop.
      EXPECT_EQ(daemon.stop(), 0) << daemon.diagnosis();
      const std::string log = daemon.log();
      EXPECT_EQ(occurrences(log, "refused: its socket belongs to user id " + std::to_string(other) +
                                     ", not to root or to this "
                                     "daemon's user id " +
                                     std::to_string(own)),
                1u)
          << log;
      EXPECT_EQ(occurrences(log, "[WARNING] 1 more connections were refused: their socket "
                                 "belonged to another account than root or this daemon's user "
                                 "id " +
                                     std::to_string(own)),
                1u)
          << log;
      EXPECT_NE(log.find("[WARNING] Connection from 127.0.0.1:"), std::string::npos) << log;
    }
  }
}

// A mail server whose socket is an IPv6 one (some language runtimes make such sockets by
// default) reaches the IPv4 listener through the mapped address ::ffff:127.0.0.1: root's
// request is answered, another account's is refused, as from an IPv4 socket.
using MappedPeer = EachDaemon;

TEST_P(MappedPeer, AnIpv6SocketIsServedAsItsAccountAllows) {
  std::unique_ptr<zuv::test::MilterEmulator> milter = standardMilter();
  {
    const Kind kind = GetParam();
    for (bool asRoot : {true, false}) {
      SCOPED_TRACE(asRoot ? "run as root" : "run as its own account");
      const uid_t own = asRoot ? 0 : freshUid();
      const uid_t other = freshUid();
      TestedDaemon daemon(kind, runningAs(own, milter->port()));
      ASSERT_TRUE(daemon.started()) << daemon.diagnosis();
      const char* mapped = "::ffff:127.0.0.1";
      const std::string message = daemon.folder().file("mapped.eml");
      const std::string text = "From: a@example.com\r\nTo: b@example.com\r\n\r\nHi.\r\n";
      ASSERT_TRUE(zuv::test::writeFile(message, text));

      EXPECT_EQ(requestAs(0, daemon.tcpPort(), "PING\r\n", 5000, mapped), "PONG\r\n")
          << daemon.diagnosis();
      if (!asRoot) {
        EXPECT_EQ(requestAs(own, daemon.tcpPort(), "PING\r\n", 5000, mapped), "PONG\r\n")
            << daemon.diagnosis();
      }
      // A message request of root is answered (what the answer says is the daemon's
      // business: here only that one comes).
      EXPECT_NE(requestAs(0, daemon.tcpPort(), daemon.messageRequest(message), 10000, mapped), "")
          << daemon.diagnosis();
      EXPECT_EQ(requestAs(other, daemon.tcpPort(), "PING\r\n", 5000, mapped), "")
          << daemon.diagnosis();

      const std::string log = daemon.log();
      // (The probe that waited for the port closed its socket before it was looked at.)
      EXPECT_EQ(occurrences(log, "the account of its socket is unknown (no socket"), 0u) << log;
      EXPECT_EQ(occurrences(log, "refused: its socket belongs to user id " + std::to_string(other)),
                1u)
          << log;
      EXPECT_EQ(daemon.stop(), 0) << daemon.diagnosis();
    }
  }
}

// The connections of a child running as `uid`, made one after another for `ms`
// milliseconds: how many of them the daemon closed without an answer, as text.
std::string refusedConnections(uid_t uid, int port, int ms) {
  return zuv::test::runAs(uid, [port, ms] {
    long refused = 0;
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      int fd = zuv::test::connectTo("127.0.0.1", port, 2000);
      if (fd < 0) continue;
      const char ping[] = "PING\r\n";
      (void)!::write(fd, ping, sizeof ping - 1);
      timeval wait{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char byte;
      // Closed unanswered: the end of the stream, or a reset (the request was not read).
      if (::read(fd, &byte, 1) <= 0) ++refused;
      ::close(fd);
    }
    return std::to_string(refused);
  });
}

// The sum of the counts that begin the lines of `log` which hold `phrase` (the text of
// each such line begins with its number).
long countsOf(const std::string& log, const std::string& phrase) {
  long sum = 0;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    size_t text = line.find("] ");
    if (line.find(phrase) == std::string::npos || text == std::string::npos) continue;
    sum += std::strtol(line.c_str() + text + 2, nullptr, 10);
  }
  return sum;
}

// Another account that floods the daemon with connections fills the log no more than a
// line per reason and interval: the first refusal is logged, the rest counted, and every
// refused connection is in a count; root is served meanwhile.
using RefusalFlood = EachDaemon;

TEST_P(RefusalFlood, IsCountedNotLoggedLineByLine) {
  std::unique_ptr<zuv::test::MilterEmulator> milter = standardMilter();
  {
    const Kind kind = GetParam();
    const uid_t other = freshUid();
    TestedDaemon daemon(kind, runningAs(0, milter->port()));
    ASSERT_TRUE(daemon.started()) << daemon.diagnosis();
    const size_t before = daemon.log().size();
    std::vector<std::string> floods(2);
    std::vector<std::thread> flooders;
    for (std::string& refused : floods) {
      flooders.emplace_back([&] { refused = refusedConnections(other, daemon.tcpPort(), 3000); });
    }
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(requestAs(0, daemon.tcpPort(), "PING\r\n"), "PONG\r\n") << daemon.diagnosis();
    }
    for (std::thread& flooder : flooders) flooder.join();
    long refused = 0;
    for (const std::string& count : floods) refused += std::strtol(count.c_str(), nullptr, 10);
    ASSERT_GT(refused, 100) << floods[0] << " " << floods[1];
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnosis();

    const std::string log = daemon.log();
    const std::string account = "refused: its socket belongs to user id " + std::to_string(other);
    EXPECT_EQ(occurrences(log, account), 1u) << log.substr(0, 4000);
    // The counts, at most one line per 10 s and the stop's (the flood lasted 3 s).
    const std::string phrase = "more connections were refused: their socket belonged";
    size_t countLines = occurrences(log, phrase);
    EXPECT_GE(countLines, 1u);
    EXPECT_LE(countLines, 2u) << log;
    EXPECT_EQ(1 + countsOf(log, phrase), refused) << log;
    EXPECT_LT(log.size() - before, 4096u) << log.substr(0, 4000);
  }
}

INSTANTIATE_TEST_SUITE_P(Daemons, RefusalFlood, testing::ValuesIn(kKinds), daemonName);
INSTANTIATE_TEST_SUITE_P(Daemons, MappedPeer, testing::ValuesIn(kKinds), daemonName);
INSTANTIATE_TEST_SUITE_P(Daemons, ProcessLimit, testing::ValuesIn(kKinds), daemonName);
INSTANTIATE_TEST_SUITE_P(Daemons, PeerAccount, testing::ValuesIn(kKinds), daemonName);

}  // namespace
