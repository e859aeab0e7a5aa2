// zuvmilter's configuration keys, their defaults and checks, and its command line,
// as a table of configuration files. Runs in private namespaces so that the default
// port can be bound and the system log captured without touching the host.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "MilterPeers.h"
#include "support/PrivateNamespace.h"
#include "support/SyslogCapture.h"

namespace zuv::test {
namespace {

// Holds what `enterPrivateNamespaces` returned in `main`: empty on success, otherwise the reason.
// Each fixture's `SetUp` asserts it is empty, so without root every test fails with one clear
// message.
std::string namespaceError;
// Set in `main` only when the namespaces were entered. The object is owned by a `unique_ptr` in
// `main` that outlives `RUN_ALL_TESTS`, so this stays valid for every test.
SyslogCapture* syslogCapture = nullptr;

// One row of the table. `starts` picks the branch of `FileIsAcceptedOrRefused`, and `logged` is
// read only when `starts` is false.
struct ConfigCase {
  const char* name;
  std::string config;  // "%DIR%" stands for the test's directory
  bool starts;
  const char* logged;  // for a refused file: what the system log says
};

// gtest prints a parameter with this, so a failing row shows only its name instead of the whole
// configuration.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// Replaces every "%DIR%" (5 characters). Each pass searches again from the start. For example,
// "%DIR%/does/not/exist" with dir "/tmp/t" becomes "/tmp/t/does/not/exist".
std::string expand(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("%DIR%")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

class ConfigurationTest : public ::testing::TestWithParam<ConfigCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(namespaceError, "")
        << "the configuration tests need private namespaces (run as root)";
    // Clearing the captured lines before each row means `waitFor` can only match a line logged for
    // this row's file.
    if (syslogCapture != nullptr) syslogCapture->clear();
  }
};

// Logged for rows whose keys parse but whose values fail a check: a missing or undotted bindIp, a
// zero or too-large port, thread counts, log level or type, or timeouts.
constexpr const char* kInvalid = "Configuration file contains invalid data";
// Logged, per the table, for a file that does not parse at all: an unknown key, or a value that is
// not quoted.
constexpr const char* kNotLoaded = "Could not load configuration";

TEST_P(ConfigurationTest, FileIsAcceptedOrRefused) {
  const ConfigCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file("z.conf"), expand(c.config, dir.path()));
  DaemonProcess daemon;
  // `-f` keeps the daemon in the foreground so its exit status and output can be read. `-u`/`-g`
  // root replace the default user and group.
  ASSERT_TRUE(
      daemon.start(ZUVMILTER_PATH, {"-f", "-u", "root", "-g", "root", "-c", dir.file("z.conf")}));
  if (c.starts) {
    // Every file of the table that starts listens on the default port 1981.
    ASSERT_TRUE(daemon.waitForPort(1981, 5000)) << daemon.stdoutText();
    EXPECT_EQ(mailServerRequest(1981, "PING\r\n"), "PONG\r\n");
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitExit(10000), 0);
  } else {
    // A refused file ends the daemon with status 255 and without it ever listening.
    EXPECT_EQ(daemon.waitExit(10000), 255);
    ASSERT_NE(syslogCapture, nullptr);
    // This checks that the log reader itself works, so a missing line is not mistaken for the
    // daemon not logging it.
    ASSERT_EQ(syslogCapture->error(), "");
    EXPECT_TRUE(syslogCapture->waitFor(c.logged)) << c.logged;
  }
}

// The name generator uses `ConfigCase::name`, so every row needs a unique name made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigurationTest,
    ::testing::Values(
        ConfigCase{"onlyBindIp", "bindIp \"127.0.0.1\"\n", true, ""},
        ConfigCase{"noBindIp", "bindPort 1981\n", false, kInvalid},
        ConfigCase{"bindIpNotDotted", "bindIp \"localhost\"\n", false, kInvalid},
        ConfigCase{"bindPortZero", "bindIp \"127.0.0.1\" bindPort 0\n", false, kInvalid},
        ConfigCase{"bindPortTooLarge", "bindIp \"127.0.0.1\" bindPort 65536\n", false, kInvalid},
        ConfigCase{"threads128", "bindIp \"127.0.0.1\" processingThreads 128\n", true, ""},
        ConfigCase{"threads129", "bindIp \"127.0.0.1\" processingThreads 129\n", false, kInvalid},
        ConfigCase{"threadsZero", "bindIp \"127.0.0.1\" processingThreads 0\n", false, kInvalid},
        ConfigCase{"logLevel2", "bindIp \"127.0.0.1\" logLevel 2\n", true, ""},
        ConfigCase{"logLevel3", "bindIp \"127.0.0.1\" logLevel 3\n", false, kInvalid},
        ConfigCase{"logTypeUnknown", "bindIp \"127.0.0.1\" logType \"syslog\"\n", false, kInvalid},
        ConfigCase{"logTypeStdoutCapitals", "bindIp \"127.0.0.1\" logType \"STDOUT\"\n", true, ""},
        ConfigCase{"rwTimeoutZero", "bindIp \"127.0.0.1\" rwTimeout 0\n", false, kInvalid},
        ConfigCase{"rwTimeoutLargest", "bindIp \"127.0.0.1\" rwTimeout 65535\n", true, ""},
        ConfigCase{"milterIpNotDotted", "bindIp \"127.0.0.1\" milterIp \"milter.local\"\n", false,
                   kInvalid},
        ConfigCase{"milterPortZero", "bindIp \"127.0.0.1\" milterPort 0\n", false, kInvalid},
        ConfigCase{"milterSocketUnchecked",
                   "bindIp \"127.0.0.1\" milterSocket \"%DIR%/does/not/exist\"\n", true, ""},
        ConfigCase{"keysInAnyCase", "BINDIP \"127.0.0.1\" MilterPort 2000 LOGLEVEL 1\n", true, ""},
        ConfigCase{"unknownKey", "bindIp \"127.0.0.1\" colour 3\n", false, kNotLoaded},
        ConfigCase{"bareWordValue", "bindIp 127.0.0.1\n", false, kNotLoaded}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

// Clears no captured log, because these tests read the daemon's own log file or the bridge's log.
class ConfiguredBehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(namespaceError, "")
        << "the configuration tests need private namespaces (run as root)";
  }
};

// A capitalised "FILE" selects file logging. The file gets the error for the unknown command and
// both shutdown lines, each ending in CR LF.
TEST_F(ConfiguredBehaviourTest, LogTypeInCapitalsSelectsTheNamedLogFile) {
  TempDir dir;
  writeFile(dir.file("z.conf"),
            "bindIp \"127.0.0.1\" logType \"FILE\" logFile \"" + dir.file("bridge.log") + "\"\n");
  DaemonProcess daemon;
  ASSERT_TRUE(
      daemon.start(ZUVMILTER_PATH, {"-f", "-u", "root", "-g", "root", "-c", dir.file("z.conf")}));
  ASSERT_TRUE(daemon.waitForPort(1981, 5000));
  // A "FROM" line with no verification line is answered as an unknown command, with spaces encoded
  // as %20.
  EXPECT_EQ(mailServerRequest(1981, "FROM: x\r\n"), "ERROR:%20Unknown%20command\r\n");
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(10000), 0);
  std::string log = readFile(dir.file("bridge.log"));
  EXPECT_NE(log.find("zuvmilter:[ERROR] Unknown command\r\n"), std::string::npos);
  EXPECT_NE(log.find("zuvmilter:[INFO] Please wait for zuvmilter to finish...\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("zuvmilter:[INFO] zuvmilter stopped.\r\n"), std::string::npos);
}

// The bridge is configured with the key in capitals and the emulated milter's port. One "eom"
// event proves the conversation reached that milter.
TEST_F(ConfiguredBehaviourTest, MilterPortWrittenInCapitalsIsTheMilterPort) {
  ScriptedMilter milter;
  ASSERT_TRUE(milter.started());
  Bridge bridge("MILTERPORT " + std::to_string(milter.port()));
  ASSERT_TRUE(bridge.started());
  std::string path = bridge.files().file("m");
  writeFile(path, message({"Subject: hi"}, "body\r\n"));
  EXPECT_EQ(bridge.request("RCPT: r@x\r\nVERI: " + path + "\r\n"),
            "PASS:%20Continue%20delivery\r\n");
  EXPECT_EQ(milter.events("eom").size(), 1u);
}

TEST_F(ConfiguredBehaviourTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  // Compared byte for byte with standard output, so any change to the help text must be made here
  // too.
  const std::string usage = "Usage: zuvmilter [options]\noptions:\n"
                            "    -h         displays this help message\n"
                            "    -v         displays the version\n"
                            "    -f         run in foreground\n"
                            "    -u <user>  run as user. DEFAULT: 'zuvane'\n"
                            "    -g <group> run as group. DEFAULT: 'zuvane'\n"
                            "    -c <path>: path to the configuration file\n"
                            "               DEFAULT: /etc/opt/zuvane/zuvmilter.conf\n";
  const std::string version = "ZUVANE Milter Filtering Daemon version: 6.2.2 (Linux/i686)\n";
  for (const Case& c :
       {Case{{"-v"}, 0, version}, Case{{"-c", "/no/such/file", "-v"}, 0, version},
        Case{{"-x"}, 0, usage}, Case{{"-c"}, 255, usage}, Case{{"-h"}, 255, usage}}) {
    DaemonProcess daemon;
    // `c.args[0]` names the row in the failure messages.
    EXPECT_EQ(daemon.run(ZUVMILTER_PATH, c.args), c.status) << c.args[0];
    EXPECT_EQ(daemon.stdoutText(), c.output) << c.args[0];
  }
}

TEST_F(ConfiguredBehaviourTest, TerminationSignalStopsTheBridgeWithStatusZero) {
  // A fresh bridge per signal, since each signal ends the process. All three must stop it with
  // status 0 and log the stopped line.
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    Bridge bridge("");
    ASSERT_TRUE(bridge.started());
    EXPECT_EQ(bridge.request("PING\r\n"), "PONG\r\n");
    bridge.process().signal(sig);
    EXPECT_EQ(bridge.process().waitExit(10000), 0) << sig;
    EXPECT_NE(bridge.logText().find("zuvmilter stopped."), std::string::npos) << sig;
  }
}

}  // namespace
}  // namespace zuv::test

// `InitGoogleTest` runs first so gtest's own flags are removed from argv. A namespace failure is
// stored rather than ending the program, so each test reports it. With `uts` false no private
// host-name namespace is entered.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zuv::test::NamespaceOptions options;
  options.uts = false;
  zuv::test::namespaceError = zuv::test::enterPrivateNamespaces(options);
  std::unique_ptr<zuv::test::SyslogCapture> capture;
  // The syslog capture is made only inside the private namespaces, so it never reads the host's
  // log.
  if (zuv::test::namespaceError.empty()) {
    capture = std::make_unique<zuv::test::SyslogCapture>();
    zuv::test::syslogCapture = capture.get();
  }
  return RUN_ALL_TESTS();
}
