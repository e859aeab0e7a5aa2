// End-to-end tests of a daemon's start-up and shut-down, run on zuvtestd as a real
// process inside private namespaces (its own loopback, /dev/log and mounts).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/SyslogCapture.h"

namespace {

using zuv::test::DaemonProcess;
using zuv::test::freePort;
using zuv::test::readFile;
using zuv::test::requestLine;
using zuv::test::TempDir;
using zuv::test::writeFile;

const char* const kDaemon = ZUVTESTD_PATH;
const char* const kVersion = "Zuvane test daemon version: 1.0\n";
const char* const kUsage = "Usage: zuvtestd [-c config] [-u user] [-g group] [-f] [-v]\n";

zuv::test::SyslogCapture* syslogCapture = nullptr;

std::string configText(int port, const std::string& extra = "") {
  return "bindIp \"127.0.0.1\"\nbindPort " + std::to_string(port) + "\nprocessingThreads 4\n" + extra;
}

// What the daemon wrote on standard error, without the test daemon's own exit line.
std::string stderrWithoutExitLine(const DaemonProcess& daemon) {
  std::string text = daemon.stderrText();
  const std::string exitLine = "zuvtestd: exit handlers ran\n";
  size_t at = text.find(exitLine);
  if (at != std::string::npos) text.erase(at, exitLine.size());
  return text;
}

// How often `text` occurs in `log`.
size_t countOf(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(syslogCapture, nullptr);
    ASSERT_EQ(syslogCapture->error(), "");
    syslogCapture->clear();
    chmod(dir.path().c_str(), 0755);
    config = dir.file("zuvtestd.conf");
    logFile = dir.file("zuvtestd.log");
    port = freePort();
  }

  // Writes a configuration that logs to the test's log file at level 2.
  void writeConfig(const std::string& extra = "") {
    ASSERT_TRUE(writeFile(config, configText(port, "logType \"file\"\nlogFile \"" + logFile +
                                                       "\"\nlogLevel 2\n" + extra)));
  }

  // Waits until the log file holds `text` `times` times; the limit of 20 s only keeps a
  // failing test from hanging.
  bool waitForLog(const std::string& text, size_t times = 1) {
    for (int i = 0; i < 2000 && countOf(readFile(logFile), text) < times; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return countOf(readFile(logFile), text) >= times;
  }

  // Starts the daemon in the foreground and waits for its port.
  void startDaemon(DaemonProcess& daemon, std::vector<std::string> extraArgs = {},
                   DaemonProcess::Options options = {}) {
    std::vector<std::string> args = {"-c", config, "-f"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_TRUE(daemon.start(kDaemon, args, options));
    ASSERT_TRUE(daemon.waitForPort(port)) << daemon.stderrText();
  }

  TempDir dir;
  std::string config;
  std::string logFile;
  int port = 0;
};

TEST_F(StartupTest, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-v"}, 0, kVersion},
      {{"-c", "/no/such/file", "-v"}, 0, kVersion},
      {{"-x"}, 0, kUsage},
      {{"--c"}, 0, kUsage},
      {{"-c"}, 255, kUsage},
      {{"-u"}, 255, kUsage},
      {{"-h"}, 255, kUsage},
      {{"-g"}, 255, kUsage},
      {{"-f", "-g"}, 255, kUsage},
      {{"/v"}, 0, kVersion},
      {{"-version"}, 0, kVersion},
      {{"xv"}, 0, kVersion},
      {{"f", "-v"}, 0, kVersion},
      {{"-v", "-c"}, 0, kVersion},
      {{"-h", "someone", "-v"}, 0, kVersion},
      {{"-x", "-v"}, 0, kUsage},
  };
  for (const auto& c : cases) {
    DaemonProcess daemon;
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(daemon.run(kDaemon, c.args), c.status) << joined;
    EXPECT_EQ(daemon.stdoutText(), c.out) << joined;
  }
  // Nothing is logged before the log exists.
  EXPECT_FALSE(syslogCapture->contains("zuvtestd["));
}

TEST_F(StartupTest, ConfigPathFromLongOptionAndMissingFile) {
  std::string missing = dir.file("missing.conf");
  DaemonProcess daemon;
  EXPECT_EQ(daemon.run(kDaemon, {"-config", missing, "-f"}), 255);
  EXPECT_EQ(daemon.stdoutText(), "");
  // In the foreground the failure that ends the start-up is on standard error too.
  EXPECT_EQ(stderrWithoutExitLine(daemon), "zuvtestd: Could not load configuration\n");
  std::string tag = "zuvtestd[" + std::to_string(daemon.pid()) + "]: ";
  EXPECT_TRUE(syslogCapture->waitFor(tag + "ERROR:Could not open configuration file: " + missing));
  EXPECT_TRUE(syslogCapture->waitFor(tag + "ERROR:Could not load configuration"));

  // Without -f standard error stays quiet; the system log has the same lines.
  syslogCapture->clear();
  DaemonProcess detaching;
  EXPECT_EQ(detaching.run(kDaemon, {"-c", missing}), 255);
  EXPECT_EQ(stderrWithoutExitLine(detaching), "");
  tag = "zuvtestd[" + std::to_string(detaching.pid()) + "]: ";
  EXPECT_TRUE(syslogCapture->waitFor(tag + "ERROR:Could not load configuration"));
}

TEST_F(StartupTest, StartupFailureTable) {
  // A port already bound by the test itself.
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_EQ(listen(busy, 1), 0);
  int busyPort = ntohs(address.sin_port);

  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> messages;
  } cases[] = {
      {"syntax error", "bindIp = \"127.0.0.1\"\n", {"ERROR:Could not load configuration"}},
      {"unknown key", configText(port, "colour \"blue\"\n"),
       {"ERROR:Unknown property: colour", "ERROR:Could not load configuration"}},
      {"invalid address", "bindIp \"300.1.1.1\"\n", {"ERROR:Configuration file contains invalid data"}},
      {"missing address", "bindPort 2000\n", {"ERROR:Configuration file contains invalid data"}},
      {"threads out of range",
       "processingThreads 129\nbindIp \"127.0.0.1\"\nbindPort " + std::to_string(port) + "\n",
       {"ERROR:Configuration file contains invalid data"}},
      {"port in use", configText(busyPort),
       {"INFO:Configuration loaded from: " + config,
        "ERROR:Could not bind socket: 127.0.0.1:" + std::to_string(busyPort)}},
  };
  for (const auto& c : cases) {
    syslogCapture->clear();
    ASSERT_TRUE(writeFile(config, c.content));
    DaemonProcess daemon;
    EXPECT_EQ(daemon.run(kDaemon, {"-c", config, "-f"}), 255) << c.what;
    std::string tag = "zuvtestd[" + std::to_string(daemon.pid()) + "]: ";
    for (const auto& message : c.messages) {
      EXPECT_TRUE(syslogCapture->waitFor(tag + message)) << c.what << ": " << message;
    }
    // The failure that ends the start-up, and only that, on standard error as well.
    const std::string& last = c.messages.back();
    EXPECT_EQ(stderrWithoutExitLine(daemon), "zuvtestd: " + last.substr(last.find(':') + 1) + "\n")
        << c.what;
  }
  close(busy);
}

TEST_F(StartupTest, ServesUntilATerminationSignal) {
  struct Case {
    int sig;
    const char* description;
  } cases[] = {{SIGTERM, "Terminated"}, {SIGINT, "Interrupt"}, {SIGQUIT, "Quit"}};
  for (const auto& c : cases) {
    syslogCapture->clear();
    unlink(logFile.c_str());
    writeConfig();
    DaemonProcess daemon;
    startDaemon(daemon);
    std::string tag = "zuvtestd[" + std::to_string(daemon.pid()) + "]: ";
    // Steps before the configured log go to the system log at level 2.
    EXPECT_TRUE(syslogCapture->waitFor(tag + "INFO:Configuration loaded from: " + config));
    EXPECT_EQ(requestLine(port, "PING\r\n"), "PONG\r\n");
    // Signals without a meaning for the daemon change nothing.
    for (int ignored : {SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD, SIGTSTP, SIGPIPE, SIGALRM}) {
      ASSERT_TRUE(daemon.signal(ignored));
    }
    EXPECT_EQ(requestLine(port, "ping\r\n"), "PONG\r\n");
    EXPECT_TRUE(daemon.running());
    ASSERT_TRUE(daemon.signal(c.sig));
    EXPECT_EQ(daemon.waitExit(8000), 0) << c.description;
    std::string log = readFile(logFile);
    EXPECT_NE(log.find(std::string("zuvtestd:[INFO] Caught signal ") + c.description + ", shutting down\r\n"),
              std::string::npos)
        << log;
    size_t wait = log.find("zuvtestd:[INFO] Please wait for zuvtestd to finish...\r\n");
    size_t stopped = log.find("zuvtestd:[INFO] zuvtestd stopped.\r\n");
    EXPECT_NE(wait, std::string::npos) << log;
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(wait, stopped);
    EXPECT_FALSE(syslogCapture->contains(tag + "INFO:Caught signal")) << "the configured log is used";
    EXPECT_NE(daemon.stderrText().find("exit handlers ran"), std::string::npos)
        << "with every thread ended the process ends normally";
  }
}

TEST_F(StartupTest, AClosedPeerDoesNotEndTheDaemon) {
  // The delay leaves the test ample time to reset each connection before its answer.
  writeConfig("answerDelay 1000\n");
  DaemonProcess daemon;
  startDaemon(daemon);
  for (int i = 0; i < 3; ++i) {
    // Send a slow request and reset the connection before the answer is written.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(send(fd, "SLOW\r\n", 6, 0), 6);
    // A worker has read the request: its answer is written after the reset.
    EXPECT_TRUE(waitForLog("[INFO] Slow request taken", static_cast<size_t>(i) + 1))
        << readFile(logFile);
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(fd);
  }
  // Each answer has met the closed connection.
  EXPECT_TRUE(waitForLog("[ERROR] Error while writing socket", 3)) << readFile(logFile);
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(requestLine(port, "PING\r\n"), "PONG\r\n");
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(8000), 0);
}

TEST_F(StartupTest, IdentityChangesBeforeTheConfigurationIsRead) {
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Readable only by root: the daemon, already running as nobody, cannot read it.
  writeConfig();
  chmod(config.c_str(), 0600);
  {
    DaemonProcess daemon;
    EXPECT_EQ(daemon.run(kDaemon, {"-c", config, "-f", "-u", "nobody", "-g", "nogroup"}), 255);
    EXPECT_TRUE(syslogCapture->waitFor("ERROR:Could not open configuration file: " + config));
  }
  // Readable: it serves as nobody, and a port below 1024 cannot be bound as nobody.
  chmod(config.c_str(), 0644);
  chmod(dir.path().c_str(), 0777);
  {
    DaemonProcess daemon;
    startDaemon(daemon, {"-h", "nobody"});
    std::string answer = requestLine(port, "IDEN\r\n");
    EXPECT_NE(answer.find(" uid=" + std::to_string(nobody->pw_uid) + " gid=" +
                          std::to_string(nobody->pw_gid) + " "),
              std::string::npos)
        << answer;
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(8000), 0);
    struct stat info;
    ASSERT_EQ(stat(logFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid) << "the log file is opened as the run-as user";
  }
  {
    ASSERT_TRUE(writeFile(config, configText(81)));
    DaemonProcess daemon;
    EXPECT_EQ(daemon.run(kDaemon, {"-c", config, "-f", "-u", "nobody"}), 255);
    EXPECT_TRUE(syslogCapture->waitFor("ERROR:Could not bind socket: 127.0.0.1:81"));
  }
}

TEST_F(StartupTest, UnknownRunAsUserKeepsRoot) {
  writeConfig();
  DaemonProcess daemon;
  startDaemon(daemon, {"-u", "no-such-user-zuv", "-g", "no-such-group-zuv"});
  std::string answer = requestLine(port, "IDEN\r\n");
  EXPECT_NE(answer.find(" uid=0 gid=0 "), std::string::npos) << answer;
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(8000), 0);
  EXPECT_FALSE(syslogCapture->contains("Could not change"));
}

// A request still running when the shut-down wait of 2 s runs out: the process ends
// with status 0 and both messages logged, without releasing what the request uses.
// Kept alive a little longer, the request finishes with its log and properties intact;
// otherwise the process ends at once, the request with it, unanswered.
TEST_F(StartupTest, SlowRequestAtShutdownUsesNothingReleased) {
  struct Case {
    const char* what;
    const char* answerDelay;
    std::vector<std::string> env;
    bool requestFinishes;
  } cases[] = {
      {"kept alive after the shut-down", "4000", {"ZUVTESTD_LINGER_MS=4000"}, true},
      {"ended after the shut-down", "6000", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(logFile.c_str());
    writeConfig(std::string("answerDelay ") + c.answerDelay + "\n");
    DaemonProcess daemon;
    DaemonProcess::Options options;
    options.env = c.env;
    startDaemon(daemon, {}, options);
    std::string answer;
    std::thread client([&] { answer = requestLine(port, "SLOW\r\n", 8000); });
    // The signal comes while a worker serves the request.
    EXPECT_TRUE(waitForLog("[INFO] Slow request taken")) << readFile(logFile);
    daemon.signal(SIGTERM);
    int status = daemon.waitExit(10000);
    client.join();
    EXPECT_EQ(status, 0);
    std::string log = readFile(logFile);
    size_t stopped = log.find("[INFO] zuvtestd stopped.\r\n");
    size_t done = log.find("[INFO] Slow request done\r\n");
    EXPECT_NE(log.find("[INFO] Please wait for zuvtestd to finish...\r\n"), std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_EQ(daemon.stderrText().find("exit handlers ran"), std::string::npos)
        << "no exit handler runs while a request may still be in flight";
    if (c.requestFinishes) {
      EXPECT_EQ(answer, "PASS: slow 127.0.0.1\r\n");
      ASSERT_NE(done, std::string::npos) << log;
      EXPECT_LT(stopped, done) << "the request ended after the shut-down sequence, with its log intact";
    } else {
      EXPECT_EQ(answer, "") << "the process ended before the request was answered";
      EXPECT_EQ(done, std::string::npos) << log;
    }
  }
}

TEST_F(StartupTest, DetachedDaemonRunsInTheRootDirectory) {
  ASSERT_TRUE(writeFile(config, configText(port, "logLevel 2\n")));
  DaemonProcess starter;
  ASSERT_TRUE(starter.start(kDaemon, {"-c", config}));
  EXPECT_EQ(starter.waitExit(5000), 0) << "the starting process returns once detached";
  std::string pong;
  for (int i = 0; i < 250 && pong != "PONG\r\n"; ++i) {
    pong = requestLine(port, "PING\r\n", 1000);
    if (pong != "PONG\r\n") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(pong, "PONG\r\n");
  std::string answer = requestLine(port, "IDEN\r\n");
  EXPECT_NE(answer.find(" cwd=/\r\n"), std::string::npos) << answer;
  size_t at = answer.find("pid=");
  ASSERT_NE(at, std::string::npos);
  pid_t pid = std::stoi(answer.substr(at + 4));
  ASSERT_GT(pid, 1);
  EXPECT_NE(pid, starter.pid());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_TRUE(syslogCapture->waitFor("zuvtestd[" + std::to_string(pid) + "]: INFO:zuvtestd stopped.", 8000));
  for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(kill(pid, 0), 0);
}

// Sends `bytes` from `sourceIp` to 127.0.0.1:port and returns what comes back before
// the connection closes.
std::string requestFrom(const char* sourceIp, int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, sourceIp, &source.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
    close(fd);
    return "<bind failed>";
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    close(fd);
    return "<connect failed>";
  }
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  timeval limit{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string answer;
  char buffer[256];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  return answer;
}

TEST_F(StartupTest, PeersThatAreNotAddressesOfThisHostAreRefused) {
  // Addresses of 192.0.2.0/24 become usable on loopback without being interface
  // addresses: a peer there stands for a foreign host, while traffic stays on lo.
  ASSERT_EQ(system("ip route add local 192.0.2.0/24 dev lo 2>/dev/null || true"), 0);
  writeConfig();
  DaemonProcess daemon;
  startDaemon(daemon);
  EXPECT_EQ(requestFrom("192.0.2.5", port, "PING\r\n"), "") << "closed without an answer";
  EXPECT_EQ(requestLine(port, "PING\r\n"), "PONG\r\n");
  // An address given to an interface after start-up is found on the first miss.
  ASSERT_EQ(system("ip addr add 10.44.0.1/32 dev lo"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(requestFrom("10.44.0.1", port, "PING\r\n"), "PONG\r\n");
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(8000), 0);
  std::string log = readFile(logFile);
  EXPECT_NE(log.find("zuvtestd:[WARNING] Connection from a peer outside this host refused: 192.0.2.5:"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("refused: 10.44.0.1"), std::string::npos) << log;
  EXPECT_EQ(system("ip addr del 10.44.0.1/32 dev lo"), 0);
}

// Inside the private namespaces, before the first test: the system-log socket that the
// tests read, and no end by SIGPIPE when a daemon closes a connection first.
class StartupEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    syslogCapture = new zuv::test::SyslogCapture;
  }
  void TearDown() override {
    delete syslogCapture;
    syslogCapture = nullptr;
  }
};

testing::Environment* const startupEnvironment =
    testing::AddGlobalTestEnvironment(new StartupEnvironment);

}  // namespace
