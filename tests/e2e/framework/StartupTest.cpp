// End-to-end tests of a daemon's start-up, log and shut-down, run on zuvtestd as a real
// process inside private namespaces (its own loopback, /dev/log and mounts).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"
#include "support/Ext4Disk.h"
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
  return "bindIp \"127.0.0.1\"\nbindPort " + std::to_string(port) + "\nprocessingThreads 4\n" +
         extra;
}

// What the daemon wrote on standard error, without the test daemon's own exit line.
std::string stderrWithoutExitLine(const DaemonProcess& daemon) {
  std::string text = daemon.stderrText();
  const std::string exitLine = "zuvtestd: exit handlers ran\n";
  size_t at = text.find(exitLine);
  if (at != std::string::npos) text.erase(at, exitLine.size());
  return text;
}

// A start that failed: each of `errors` is in the system log as an error of `daemon`,
// and standard error (the daemon ran with -f) holds exactly these lines, in order.
void expectStartErrors(const DaemonProcess& daemon, const std::vector<std::string>& errors) {
  std::string tag = "zuvtestd[" + std::to_string(daemon.pid()) + "]: ";
  std::string expected;
  for (const auto& error : errors) {
    EXPECT_TRUE(syslogCapture->waitFor(tag + "ERROR:" + error)) << error;
    expected += "zuvtestd: " + error + "\n";
  }
  EXPECT_EQ(stderrWithoutExitLine(daemon), expected);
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

  // Starts the daemon in the foreground and waits for its port. Unless `extraArgs` name
  // a user or group, it runs as root on purpose (-u root -g root): the test machine need
  // not have the default user "zuvane".
  void startDaemon(DaemonProcess& daemon, std::vector<std::string> extraArgs = {},
                   DaemonProcess::Options options = {}) {
    std::vector<std::string> args = {"-c", config, "-f"};
    bool identity = false;
    for (const auto& a : extraArgs) identity = identity || a == "-u" || a == "-h" || a == "-g";
    if (!identity) args.insert(args.end(), {"-u", "root", "-g", "root"});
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
  EXPECT_EQ(daemon.run(kDaemon, {"-config", missing, "-f", "-u", "root", "-g", "root"}), 255);
  EXPECT_EQ(daemon.stdoutText(), "");
  // In the foreground every error of the failed start is on standard error too, in order.
  EXPECT_EQ(stderrWithoutExitLine(daemon),
            "zuvtestd: Could not open configuration file: " + missing +
                ": No such file or directory\nzuvtestd: Could not load configuration\n");
  std::string tag = "zuvtestd[" + std::to_string(daemon.pid()) + "]: ";
  EXPECT_TRUE(syslogCapture->waitFor(tag + "ERROR:Could not open configuration file: " + missing));
  EXPECT_TRUE(syslogCapture->waitFor(tag + "ERROR:Could not load configuration"));

  // Without -f standard error stays quiet; the system log has the same lines.
  syslogCapture->clear();
  DaemonProcess detaching;
  EXPECT_EQ(detaching.run(kDaemon, {"-c", missing, "-u", "root", "-g", "root"}), 255);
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
      {"unknown key",
       configText(port, "colour \"blue\"\n"),
       {"ERROR:Unknown property: colour", "ERROR:Could not load configuration"}},
      {"misspelt key",
       configText(port, "selecter \"mail\"\n"),
       {"ERROR:Unknown property: selecter", "ERROR:Could not load configuration"}},
      {"invalid address",
       "bindIp \"300.1.1.1\"\n",
       {"ERROR:Configuration file contains invalid data"}},
      {"missing address", "bindPort 2000\n", {"ERROR:Configuration file contains invalid data"}},
      {"threads out of range",
       "processingThreads 129\nbindIp \"127.0.0.1\"\nbindPort " + std::to_string(port) + "\n",
       {"ERROR:Configuration file contains invalid data"}},
      {"port in use",
       configText(busyPort),
       {"INFO:Configuration loaded from: " + config,
        "ERROR:Could not bind socket: 127.0.0.1:" + std::to_string(busyPort) +
            ": Address already in use"}},
  };
  for (const auto& c : cases) {
    syslogCapture->clear();
    ASSERT_TRUE(writeFile(config, c.content));
    DaemonProcess daemon;
    EXPECT_EQ(daemon.run(kDaemon, {"-c", config, "-f", "-u", "root", "-g", "root"}), 255) << c.what;
    std::string tag = "zuvtestd[" + std::to_string(daemon.pid()) + "]: ";
    std::string errors;
    for (const auto& message : c.messages) {
      EXPECT_TRUE(syslogCapture->waitFor(tag + message)) << c.what << ": " << message;
      if (message.rfind("ERROR:", 0) == 0) errors += "zuvtestd: " + message.substr(6) + "\n";
    }
    // Every error line of the failed start on standard error as well, in order.
    EXPECT_EQ(stderrWithoutExitLine(daemon), errors) << c.what;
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
    EXPECT_NE(log.find(std::string("zuvtestd:[INFO] Caught signal ") + c.description +
                       ", shutting down\r\n"),
              std::string::npos)
        << log;
    size_t wait = log.find("zuvtestd:[INFO] Please wait for zuvtestd to finish...\r\n");
    size_t stopped = log.find("zuvtestd:[INFO] zuvtestd stopped.\r\n");
    EXPECT_NE(wait, std::string::npos) << log;
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(wait, stopped);
    EXPECT_FALSE(syslogCapture->contains(tag + "INFO:Caught signal"))
        << "the configured log is used";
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
    // With the system's reason.
    EXPECT_TRUE(syslogCapture->waitFor("ERROR:Could not open configuration file: " + config +
                                       ": Permission denied"));
  }
  // Readable: it serves as nobody, and a port below 1024 cannot be bound as nobody.
  chmod(config.c_str(), 0644);
  chmod(dir.path().c_str(), 0777);
  {
    DaemonProcess daemon;
    startDaemon(daemon, {"-h", "nobody", "-g", "nogroup"});
    std::string answer = requestLine(port, "IDEN\r\n");
    EXPECT_NE(answer.find(" uid=" + std::to_string(nobody->pw_uid) +
                          " gid=" + std::to_string(nobody->pw_gid) + " "),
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
    EXPECT_EQ(daemon.run(kDaemon, {"-c", config, "-f", "-u", "nobody", "-g", "nogroup"}), 255);
    EXPECT_TRUE(syslogCapture->waitFor("ERROR:Could not bind socket: 127.0.0.1:81"));
  }
}

// Started as root, a run-as user or group that the system does not know ends the start
// with status 255 and an error that names it, before the configuration is read: the
// daemon would otherwise serve as root. -u root -g root runs it as root on purpose.
TEST_F(StartupTest, UnknownRunAsAccountEndsARootStart) {
  writeConfig();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> errors;
  } cases[] = {
      {{"-u", "no-such-user-zuv", "-g", "root"},
       {"Could not change user to: no-such-user-zuv (no such user)"}},
      {{"-u", "root", "-g", "no-such-group-zuv"},
       {"Could not change group to: no-such-group-zuv (no such group)"}},
      {{"-u", "no-such-user-zuv", "-g", "no-such-group-zuv"},
       {"Could not change user to: no-such-user-zuv (no such user)",
        "Could not change group to: no-such-group-zuv (no such group)"}},
      // The defaults, on a machine without the user and group "zuvane".
      {{},
       {"Could not change user to: zuvane (no such user)",
        "Could not change group to: zuvane (no such group)"}},
  };
  for (const auto& c : cases) {
    if (c.args.empty() && (getpwnam("zuvane") != nullptr || getgrnam("zuvane") != nullptr))
      continue;
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    syslogCapture->clear();
    std::vector<std::string> args = {"-c", config, "-f"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    DaemonProcess daemon;
    EXPECT_EQ(daemon.run(kDaemon, args), 255);
    expectStartErrors(daemon, c.errors);
    EXPECT_FALSE(syslogCapture->contains("INFO:Configuration loaded")) << "nothing was read";
    EXPECT_EQ(requestLine(port, "PING\r\n", 500), "") << "the port was never bound";
  }
  // Root on purpose.
  syslogCapture->clear();
  DaemonProcess daemon;
  startDaemon(daemon, {"-u", "root", "-g", "root"});
  std::string answer = requestLine(port, "IDEN\r\n");
  EXPECT_NE(answer.find(" uid=0 gid=0 "), std::string::npos) << answer;
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(8000), 0);
  EXPECT_FALSE(syslogCapture->contains("Could not change"));
}

// Started by another user, unknown names keep the daemon's ids, with a warning each,
// and it serves.
TEST_F(StartupTest, UnknownRunAsAccountKeepsAnOrdinaryUsersIds) {
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  chmod(dir.path().c_str(), 0777);
  writeConfig();
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.start("/usr/bin/setpriv", {"--reuid=" + std::to_string(nobody->pw_uid),
                                                "--regid=" + std::to_string(nobody->pw_gid),
                                                "--clear-groups", kDaemon, "-c", config, "-f", "-u",
                                                "no-such-user-zuv", "-g", "no-such-group-zuv"}));
  ASSERT_TRUE(daemon.waitForPort(port)) << daemon.stderrText();
  std::string answer = requestLine(port, "IDEN\r\n");
  EXPECT_NE(answer.find(" uid=" + std::to_string(nobody->pw_uid) +
                        " gid=" + std::to_string(nobody->pw_gid) + " "),
            std::string::npos)
      << answer;
  std::string tag = "zuvtestd[" + std::to_string(daemon.pid()) + "]: ";
  EXPECT_TRUE(syslogCapture->waitFor(tag +
                                     "WARNING:Could not change user to: no-such-user-zuv (no "
                                     "such user); keeping user id " +
                                     std::to_string(nobody->pw_uid)));
  EXPECT_TRUE(syslogCapture->waitFor(tag +
                                     "WARNING:Could not change group to: no-such-group-zuv (no "
                                     "such group); keeping group id " +
                                     std::to_string(nobody->pw_gid)));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(8000), 0);
  EXPECT_EQ(stderrWithoutExitLine(daemon), "") << "warnings are not errors";
}

// The configuration file and the log file are opened without blocking and must be a
// regular file (the log file may also be a character device): a FIFO, with or without a
// peer, or a folder ends the start at once with status 255 and the reason.
TEST_F(StartupTest, FifoOrFolderAsConfigurationOrLogFileEndsTheStart) {
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string badConfig = "Could not open configuration file: ";
  struct Case {
    const char* what;
    std::string configPath;
    std::string logFilePath;  // empty: the configuration logs to the system log
    bool peer;                // a process holds the FIFO's other end open
    std::vector<std::string> errors;
  } cases[] = {
      {"FIFO configuration",
       fifo,
       "",
       false,
       {badConfig + fifo + ": not a regular file", "Could not load configuration"}},
      {"FIFO configuration with a writer",
       fifo,
       "",
       true,
       {badConfig + fifo + ": not a regular file", "Could not load configuration"}},
      {"folder configuration",
       dir.path(),
       "",
       false,
       {badConfig + dir.path() + ": not a regular file", "Could not load configuration"}},
      {"FIFO log file",
       config,
       fifo,
       false,
       {"Could not open log file: " + fifo + ": not a regular file or character device"}},
      {"FIFO log file with a reader",
       config,
       fifo,
       true,
       {"Could not open log file: " + fifo + ": not a regular file or character device"}},
      {"folder log file",
       config,
       dir.path(),
       false,
       {"Could not open log file: " + dir.path() + ": not a regular file or character device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    syslogCapture->clear();
    ASSERT_TRUE(writeFile(
        config, configText(port, c.logFilePath.empty()
                                     ? ""
                                     : "logType \"file\"\nlogFile \"" + c.logFilePath + "\"\n")));
    // O_RDWR opens a FIFO at once, as a reader and a writer both.
    int peer = c.peer ? open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
    DaemonProcess daemon;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.run(kDaemon, {"-c", c.configPath, "-f", "-u", "root", "-g", "root"}, 10000),
              255);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    if (peer >= 0) close(peer);
    expectStartErrors(daemon, c.errors);
    EXPECT_FALSE(syslogCapture->contains("contains invalid data"));
  }
}

// A comment or string too long for the scanner's buffer fails the load as any other
// unreadable configuration does: status 255 and "Could not load configuration".
TEST_F(StartupTest, OverlongCommentOrStringEndsTheStartWithStatus255) {
  const std::string tooLong = "Could not read configuration file: " + config +
                              ": a comment, name or value is longer than 16382 characters";
  for (const std::string& line :
       {"#" + std::string(16389, 'c') + "\n", "logFile \"" + std::string(16388, 's') + "\"\n"}) {
    syslogCapture->clear();
    ASSERT_TRUE(writeFile(config, configText(port, line)));
    DaemonProcess daemon;
    EXPECT_EQ(daemon.run(kDaemon, {"-c", config, "-f", "-u", "root", "-g", "root"}), 255);
    expectStartErrors(daemon, {tooLong, "Could not load configuration"});
  }
}

// A log file that cannot be opened is reported with the error number and its text; the
// daemon starts and logs to the system log.
TEST_F(StartupTest, LogFileThatCannotBeOpenedLeavesTheSystemLog) {
  std::string missing = dir.file("no/such/folder.log");
  ASSERT_TRUE(writeFile(
      config, configText(port, "logType \"file\"\nlogFile \"" + missing + "\"\nlogLevel 2\n")));
  DaemonProcess daemon;
  startDaemon(daemon);
  std::string error = "Could not open log file: " + missing + ": 2 (No such file or directory)";
  std::string tag = "zuvtestd[" + std::to_string(daemon.pid()) + "]: ";
  EXPECT_TRUE(syslogCapture->waitFor(tag + "ERROR:" + error));
  EXPECT_EQ(requestLine(port, "NOTE\r\n"), "PASS: noted 1\r\n");
  EXPECT_TRUE(syslogCapture->waitFor(tag + "INFO:Note 1 of 1"));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(8000), 0);
  EXPECT_TRUE(syslogCapture->waitFor(tag + "INFO:zuvtestd stopped."));
  EXPECT_EQ(stderrWithoutExitLine(daemon), "zuvtestd: " + error + "\n");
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
    EXPECT_NE(log.find("[INFO] Please wait for zuvtestd to finish...\r\n"), std::string::npos)
        << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_EQ(daemon.stderrText().find("exit handlers ran"), std::string::npos)
        << "no exit handler runs while a request may still be in flight";
    if (c.requestFinishes) {
      EXPECT_EQ(answer, "PASS: slow 127.0.0.1\r\n");
      ASSERT_NE(done, std::string::npos) << log;
      EXPECT_LT(stopped, done)
          << "the request ended after the shut-down sequence, with its log intact";
    } else {
      EXPECT_EQ(answer, "") << "the process ended before the request was answered";
      EXPECT_EQ(done, std::string::npos) << log;
    }
  }
}

TEST_F(StartupTest, DetachedDaemonRunsInTheRootDirectory) {
  ASSERT_TRUE(writeFile(config, configText(port, "logLevel 2\n")));
  DaemonProcess starter;
  // The detach forks while the writer is held in the system log, so the detached process
  // starts its writer after a fork of a process with threads, which ThreadSanitizer
  // refuses by default.
  DaemonProcess::Options options;
  options.env = {"TSAN_OPTIONS=die_after_fork=0:halt_on_error=1:second_deadlock_stack=1"};
  ASSERT_TRUE(starter.start(kDaemon, {"-c", config, "-u", "root", "-g", "root"}, options));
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
  EXPECT_TRUE(syslogCapture->waitFor(
      "zuvtestd[" + std::to_string(pid) + "]: INFO:zuvtestd stopped.", 8000));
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
  while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
    answer.append(buffer, static_cast<size_t>(n));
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
  EXPECT_NE(
      log.find("zuvtestd:[WARNING] Connection from a peer outside this host refused: 192.0.2.5:"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("refused: 10.44.0.1"), std::string::npos) << log;
  EXPECT_EQ(system("ip addr del 10.44.0.1/32 dev lo"), 0);
}

// ---------------------------------------------------------------------------
// A log sink that takes no lines: the system log with /dev/log unread, a log file on a
// terminal whose other end is not read (a character device whose writes block, as a
// FIFO's do), standard output into a pipe that nobody drains.

// Reads what a sink has taken, on demand; the sink takes nothing while it is not read.
using SinkReader = std::function<std::string()>;

// Reads `sink` until it stays quiet for half a second (at most 20 s).
std::string readUntilQuiet(const SinkReader& sink) {
  std::string text;
  auto quietSince = std::chrono::steady_clock::now();
  auto limit = quietSince + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    std::string more = sink();
    if (!more.empty()) {
      text += more;
      quietSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(500)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// Requests of `lines` log lines each, then a PING: every one is answered although the
// sink takes nothing (the limit of each only keeps a failing test from hanging).
void expectServedWhileTheSinkIsBlocked(int port, int requests, unsigned lines) {
  std::string request = "NOTE " + std::to_string(lines) + "\r\n";
  std::string answer = "PASS: noted " + std::to_string(lines) + "\r\n";
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    ASSERT_EQ(requestLine(port, request, 5000), answer) << "request " << i << " of " << requests;
  }
  EXPECT_EQ(requestLine(port, "PING\r\n", 3000), "PONG\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
}

// The whole round for one sink, on two daemons started by `start` (which also tells
// where the sink is read): requests while the sink takes nothing; the sink read again,
// with a line that says how many lines were dropped, the later lines, and on SIGTERM the
// last lines; and a SIGTERM while the sink takes nothing, which ends the daemon within
// its bounded waits.
void blockedSinkRound(const std::function<void(DaemonProcess&, SinkReader&)>& start, int port) {
  // Starts a daemon and has it served while the sink takes nothing; false on a failure.
  auto startAndBlock = [&](DaemonProcess& daemon, SinkReader& sink) {
    start(daemon, sink);
    if (testing::Test::HasFatalFailure()) return false;
    expectServedWhileTheSinkIsBlocked(port, 5, 20000);
    return !testing::Test::HasFatalFailure();
  };
  {
    SCOPED_TRACE("the sink takes lines again");
    DaemonProcess daemon;
    SinkReader sink;
    if (!startAndBlock(daemon, sink)) return;
    std::string before = readUntilQuiet(sink);
    EXPECT_NE(before.find("Note 1 of 20000"), std::string::npos) << before.substr(0, 500);
    EXPECT_EQ(before.find("were dropped"), std::string::npos);
    EXPECT_EQ(requestLine(port, "NOTE 2\r\n", 5000), "PASS: noted 2\r\n");
    std::string after = readUntilQuiet(sink);
    size_t notice = after.find(" log lines were dropped while the log took no lines");
    size_t first = after.find("Note 1 of 2");
    size_t second = after.find("Note 2 of 2");
    ASSERT_NE(notice, std::string::npos) << after;
    EXPECT_LT(notice, first) << after;
    EXPECT_LT(first, second) << after;
    // A working sink loses nothing, the last lines before the end included.
    ASSERT_TRUE(daemon.signal(SIGTERM));
    EXPECT_EQ(daemon.waitExit(10000), 0);
    std::string last = readUntilQuiet(sink);
    size_t wait = last.find("Please wait for zuvtestd to finish...");
    size_t stopped = last.find("zuvtestd stopped.");
    EXPECT_NE(last.find("Caught signal Terminated, shutting down"), std::string::npos) << last;
    EXPECT_NE(wait, std::string::npos) << last;
    EXPECT_NE(stopped, std::string::npos) << last;
    EXPECT_LT(wait, stopped);
  }
  {
    SCOPED_TRACE("SIGTERM while the sink takes nothing");
    DaemonProcess daemon;
    SinkReader sink;
    if (!startAndBlock(daemon, sink)) return;
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(daemon.signal(SIGTERM));
    // At most a second for the accept thread, 2 s for the log's writer, and some slack.
    EXPECT_EQ(daemon.waitExit(10000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(6500));
    readUntilQuiet(sink);
  }
}

TEST_F(StartupTest, SystemLogThatReadsNothingHoldsUpNoRequestAndNoStop) {
  // The capture's socket is read only when the test asks it; until then entries queue
  // up in it, and once its queue is full a write to /dev/log blocks.
  ASSERT_TRUE(writeFile(config, configText(port, "logType \"syslog\"\nlogLevel 2\n")));
  blockedSinkRound(
      [this](DaemonProcess& daemon, SinkReader& sink) {
        syslogCapture->clear();
        sink = [] {
          std::string text;
          for (const auto& entry : syslogCapture->entries()) text += entry + "\n";
          syslogCapture->clear();
          return text;
        };
        startDaemon(daemon);
        // Until the configuration has been read, the daemon logs to the system log.
        ASSERT_NE(readUntilQuiet(sink).find("INFO:Configuration loaded from: "), std::string::npos);
      },
      port);
}

TEST_F(StartupTest, LogFileOnATerminalThatIsNotReadHoldsUpNoRequestAndNoStop) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  char name[128];
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  // Raw, so lines arrive as written; kept open, so the terminal lives between daemons.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios mode;
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  cfmakeraw(&mode);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
  ASSERT_TRUE(writeFile(config, configText(port, "logType \"file\"\nlogFile \"" +
                                                     std::string(name) + "\"\nlogLevel 2\n")));
  blockedSinkRound(
      [this, master](DaemonProcess& daemon, SinkReader& sink) {
        sink = [master] {
          std::string text;
          char buffer[65536];
          ssize_t n;
          pollfd entry{master, POLLIN, 0};
          while (poll(&entry, 1, 0) == 1 && (n = read(master, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
          }
          return text;
        };
        startDaemon(daemon);
      },
      port);
  close(slave);
  close(master);
}

TEST_F(StartupTest, StandardOutputIntoAPipeThatIsNotDrainedHoldsUpNoRequestAndNoStop) {
  ASSERT_TRUE(writeFile(config, configText(port, "logType \"stdout\"\nlogLevel 2\n")));
  int reader = -1;
  blockedSinkRound(
      [this, &reader](DaemonProcess& daemon, SinkReader& sink) {
        // The pipe's write end, not closed on exec, becomes the daemon's standard output
        // through a shell that then replaces itself with the daemon.
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        if (reader >= 0) close(reader);
        reader = ends[0];
        std::vector<std::string> args = {"-c",    "exec \"$0\" \"$@\" >&" + std::to_string(ends[1]),
                                         kDaemon, "-c",
                                         config,  "-f",
                                         "-u",    "root",
                                         "-g",    "root"};
        bool started = daemon.start("/bin/sh", args);
        close(ends[1]);
        ASSERT_TRUE(started);
        ASSERT_TRUE(daemon.waitForPort(port)) << daemon.stderrText();
        sink = [fd = ends[0]] {
          std::string text;
          char buffer[65536];
          ssize_t n;
          while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
          return text;
        };
      },
      port);
  if (reader >= 0) close(reader);
}

// The state letter of process `pid` (R, S, D, Z, ...), or 0 when it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Waits up to `timeoutMs` until `done` holds; true when it did.
bool eventually(const std::function<bool()>& done, int timeoutMs) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A file system frozen as a snapshot tool freezes it (FIFREEZE): every write to it
// waits, in the kernel, until it is thawed; thawed at the latest by the destructor.
class Freeze {
 public:
  explicit Freeze(const std::string& mountPoint)
      : fd(open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    frozen = fd >= 0 && ioctl(fd, FIFREEZE, 0) == 0;
  }
  ~Freeze() {
    thaw();
    if (fd >= 0) close(fd);
  }
  bool ok() const { return frozen; }
  void thaw() {
    if (frozen) frozen = ioctl(fd, FITHAW, 0) != 0;
  }

 private:
  int fd;
  bool frozen = false;
};

// The log file on a file system that stops taking writes: every request is still
// answered (the first line that waits for the file waits at most the log's stall
// bound), and SIGTERM ends the daemon's work within its bounds: the port refuses
// connections from the stop's start, and the process has ended all but the thread that
// the kernel holds in its write (which ends once the file system is thawed).
TEST_F(StartupTest, LogFileOnAFrozenFileSystemHoldsUpNoRequestAndNoStop) {
  const std::string mount = dir.file("logs");
  zuv::test::Ext4Disk disk(mount);
  ASSERT_EQ(disk.error(), "");
  logFile = mount + "/zuvtestd.log";
  writeConfig();
  DaemonProcess daemon;
  // Under ASan the leak check at the end stops every thread first, and cannot stop the one
  // the kernel holds in the frozen file system: it is left out for this daemon.
  DaemonProcess::Options options;
  options.env = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  startDaemon(daemon, {}, options);
  ASSERT_EQ(requestLine(port, "NOTE 1\r\n", 5000), "PASS: noted 1\r\n");
  ASSERT_TRUE(waitForLog("Note 1 of 1"));

  Freeze freeze(mount);
  ASSERT_TRUE(freeze.ok()) << strerror(errno);
  auto begin = std::chrono::steady_clock::now();
  expectServedWhileTheSinkIsBlocked(port, 5, 20);
  // One wait for the stalled file (500 ms), not one per line.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));

  auto stop = std::chrono::steady_clock::now();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  EXPECT_TRUE(eventually(
      [&] {
        int fd = zuv::test::connectTo("127.0.0.1", port, 200);
        if (fd >= 0) close(fd);
        return fd < 0;
      },
      2000))
      << "the port still takes connections";
  // At most a second for the accept thread, 2 s for the log's writer, and some slack.
  EXPECT_TRUE(eventually(
      [&] {
        char state = processState(daemon.pid());
        return state == 'Z' || state == 0;
      },
      6500))
      << "state " << processState(daemon.pid());
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(6500));
  freeze.thaw();
  EXPECT_EQ(daemon.waitExit(10000), 0);
}

// Fills the system log's queue from the test itself, so that the next entry a program
// sends waits until the capture is read. True when the queue is full. (A datagram counts
// against its sender's buffer until it is read, so senders follow one another until a
// fresh one cannot send its first.)
bool fillSystemLog() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "/dev/log");
  const std::string filler(512, 'f');
  for (int sender = 0; sender < 1000; ++sender) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) close(fd);
      return false;
    }
    int sent = 0;
    while (send(fd, filler.data(), filler.size(), 0) >= 0) ++sent;
    int error = errno;
    close(fd);
    if (error != EAGAIN) return false;
    if (sent == 0) return true;
  }
  return false;
}

// A daemon that detaches while its log's writer is held up in the system log (which
// reads nothing): the detached process logs on once the system log reads again, its
// requests and its stop alike.
TEST_F(StartupTest, DetachWhileTheSystemLogTakesNothingKeepsTheLog) {
  ASSERT_TRUE(writeFile(config, configText(port, "logType \"syslog\"\nlogLevel 2\n")));
  syslogCapture->clear();
  ASSERT_TRUE(fillSystemLog());
  DaemonProcess starter;
  // The detach forks while the writer is held in the system log, so the detached process
  // starts its writer after a fork of a process with threads, which ThreadSanitizer
  // refuses by default.
  DaemonProcess::Options options;
  options.env = {"TSAN_OPTIONS=die_after_fork=0:halt_on_error=1:second_deadlock_stack=1"};
  ASSERT_TRUE(starter.start(kDaemon, {"-c", config, "-u", "root", "-g", "root"}, options));
  // The start waits for the writer a bounded time, then detaches.
  EXPECT_EQ(starter.waitExit(15000), 0) << starter.stderrText();
  syslogCapture->clear();
  ASSERT_TRUE(eventually(
      [&] {
        int fd = zuv::test::connectTo("127.0.0.1", port, 200);
        if (fd >= 0) close(fd);
        return fd >= 0;
      },
      10000));
  ASSERT_EQ(requestLine(port, "NOTE 1\r\n", 5000), "PASS: noted 1\r\n");
  ASSERT_TRUE(syslogCapture->waitFor("INFO:Note 1 of 1", 5000));
  // The detached process, by the tag of its entry.
  pid_t detached = 0;
  for (const auto& entry : syslogCapture->entries()) {
    size_t at = entry.find("zuvtestd[");
    if (entry.find("Note 1 of 1") != std::string::npos && at != std::string::npos) {
      detached = static_cast<pid_t>(std::stol(entry.substr(at + 9)));
    }
  }
  ASSERT_GT(detached, 0);
  EXPECT_NE(detached, starter.pid());
  ASSERT_EQ(kill(detached, SIGTERM), 0);
  EXPECT_TRUE(syslogCapture->waitFor("INFO:zuvtestd stopped.", 10000));
  EXPECT_TRUE(eventually(
      [&] {
        char state = processState(detached);
        return state == 'Z' || state == 0;
      },
      10000));
}

// A descriptor that the starting program leaves open (not marked close-on-exec) is closed
// by the daemon at its start: only standard input, output and error stay.
TEST_F(StartupTest, DescriptorsLeftOpenByTheStarterAreClosed) {
  writeConfig();
  const std::string secret = dir.file("left-open");
  ASSERT_TRUE(writeFile(secret, "not the daemon's\n"));
  DaemonProcess::Options options;
  options.beforeExec = [secret] {
    int fd = open(secret.c_str(), O_RDONLY);
    return fd >= 0 && dup2(fd, 7) == 7;
  };
  DaemonProcess daemon;
  startDaemon(daemon, {}, options);
  EXPECT_EQ(requestLine(port, "PING\r\n"), "PONG\r\n");
  char target[4096];
  const std::string fds = "/proc/" + std::to_string(daemon.pid()) + "/fd/";
  for (int fd : {7}) {
    ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
    EXPECT_TRUE(n < 0 || std::string(target, static_cast<size_t>(n)) != secret)
        << "descriptor " << fd << " is still open";
  }
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(8000), 0);
}

// Out of descriptors: an accept that fails is logged with the system's reason, once per
// run (the rest counted), and the daemon serves again once descriptors are free.
TEST_F(StartupTest, AnAcceptWithoutADescriptorIsLoggedWithItsReason) {
  writeConfig("processingThreads 1\n");
  DaemonProcess daemon;
  startDaemon(daemon);
  ASSERT_EQ(requestLine(port, "PING\r\n"), "PONG\r\n");
  // Room for two more descriptors than the daemon holds now.
  int open = 0;
  const std::string fds = "/proc/" + std::to_string(daemon.pid()) + "/fd";
  if (DIR* folder = opendir(fds.c_str())) {
    while (dirent* entry = readdir(folder)) open += entry->d_name[0] != '.';
    closedir(folder);
  }
  ASSERT_GT(open, 3);
  rlimit few{static_cast<rlim_t>(open + 2), static_cast<rlim_t>(open + 2)};
  ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &few, nullptr), 0) << strerror(errno);
  // Connections that send nothing hold the one worker and the descriptors.
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) {
    int fd = zuv::test::connectTo("127.0.0.1", port, 1000);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_TRUE(waitForLog("Could not accept a connection: Too many open files"))
      << readFile(logFile);
  for (int fd : idle) close(fd);
  EXPECT_TRUE(eventually([&] { return requestLine(port, "PING\r\n", 1000) == "PONG\r\n"; }, 20000));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(8000), 0);
  EXPECT_EQ(countOf(readFile(logFile), "Could not accept a connection: Too many open files"), 1u)
      << readFile(logFile);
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
