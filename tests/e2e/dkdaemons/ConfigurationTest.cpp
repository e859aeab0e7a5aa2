// The configuration keys of both daemons as the programs read them: a table of files,
// each either refused at start-up (status 255, "Configuration file contains invalid
// data" in the system log) or accepted, plus the defaults and the log settings.
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DkWorld.h"
#include "TestHost.h"

namespace dktest {
namespace {

// Replaces every "%PORT%", "%DIR%" and "%KEY%" in `text`.
std::string fill(std::string text, int port, const std::string& dir, const std::string& key) {
  // Each mark is replaced in turn, in this order: %PORT%, then %DIR%, then %KEY%. For example,
  // "bindPort %PORT%\n" with port 4000 becomes "bindPort 4000\n". A value from an earlier pass
  // that holds a later mark is replaced again in that later pass.
  const std::pair<std::string, std::string> marks[] = {
      {"%PORT%", std::to_string(port)}, {"%DIR%", dir}, {"%KEY%", key}};
  for (const auto& [mark, value] : marks) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      // Scanning resumes after the inserted value, so a value that contains its own mark (a
      // directory holding "%DIR%") is not expanded again and the loop ends.
      at += value.size();
    }
  }
  return text;
}

// The signer needs a key path and a selector as well as the address; the verifier base below gives
// only the address and port.
const char kSignerBase[] =
    "bindIp \"127.0.0.1\"\nbindPort %PORT%\nprivateKeyPath \"%KEY%\"\nselector \"sel\"\n";
const char kVerifierBase[] = "bindIp \"127.0.0.1\"\nbindPort %PORT%\n";

// One start-up that must be refused. `signer` picks the program and the base. Whole files leave
// the base out so that a required key can be missing or empty.
struct RefusedCase {
  const char* name;
  bool signer;
  bool whole;  // `file` is the whole file; otherwise the base follows it
  const char* file;
  const char* logged;  // the text the system log must hold
};

// gtest calls PrintTo to show a parameter in failure output, so failures print the case name
// rather than the raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const char kInvalid[] = "ERROR:Configuration file contains invalid data";

// Most cases expect the generic invalid-data line. The last two set a key that only the other
// daemon knows, and each daemon reports that with its own message.
std::vector<RefusedCase> refusedCases() {
  return {
      {"SignerWithoutKeyPath", true, true, "bindIp \"127.0.0.1\"\nselector \"sel\"\n", kInvalid},
      {"SignerWithEmptyKeyPath", true, true,
       "bindIp \"127.0.0.1\"\nprivateKeyPath \"\"\nselector \"sel\"\n", kInvalid},
      {"SignerWithoutSelector", true, true, "bindIp \"127.0.0.1\"\nprivateKeyPath \"%KEY%\"\n",
       kInvalid},
      {"SignerWithEmptySelector", true, true,
       "bindIp \"127.0.0.1\"\nprivateKeyPath \"%KEY%\"\nselector \"\"\n", kInvalid},
      {"SignerWithoutBindIp", true, true, "privateKeyPath \"%KEY%\"\nselector \"sel\"\n", kInvalid},
      {"SignerWithEmptyBindIp", true, true,
       "bindIp \"\"\nprivateKeyPath \"%KEY%\"\nselector \"sel\"\n", kInvalid},
      {"BindIpNotDotted", false, true, "bindIp \"localhost\"\n", kInvalid},
      {"RwTimeoutZero", true, false, "rwTimeout 0\n", kInvalid},
      {"RwTimeoutAboveRange", false, false, "rwTimeout 65536\n", kInvalid},
      {"ThreadsZero", false, false, "processingThreads 0\n", kInvalid},
      {"Threads129", true, false, "processingThreads 129\n", kInvalid},
      {"ThreadsWithoutValue", true, false, "processingThreads\n", kInvalid},
      {"Port65536", false, false, "bindPort 65536\nbindIp \"127.0.0.1\"\n", kInvalid},
      {"CanonicalizationRelaxed", true, false, "canonicalization \"relaxed\"\n", kInvalid},
      {"RemoveHeadersMaybe", true, false, "removeHeaders \"maybe\"\n", kInvalid},
      {"LogTypeConsole", false, false, "logType \"console\"\n", kInvalid},
      {"LogLevelThree", true, false, "logLevel 3\n", kInvalid},
      {"LogLevelEmpty", true, false, "logLevel \"\"\n", kInvalid},
      {"RwTimeoutEmpty", false, false, "rwTimeout \"\"\n", kInvalid},
      {"PortEmpty", true, false, "bindPort \"\"\n", kInvalid},
      {"AddAuthHeaderMaybe", false, false, "addAuthHeader \"maybe\"\n", kInvalid},
      {"ActionReject", false, false, "actionOnTempError \"reject\"\n", kInvalid},
      {"ActionEmpty", false, false, "actionOnPass \"\"\n", kInvalid},
      {"ActionOfSignerUnknownThere", true, false, "actionOnPass \"pass\"\n",
       "ERROR:Unknown property: actionOnPass"},
      {"SelectorUnknownToVerifier", false, false, "selector \"sel\"\n",
       "ERROR:Could not load configuration"},
  };
}

class RefusedConfiguration : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedConfiguration, EndsTheStartWithStatus255) {
  const RefusedCase& c = GetParam();
  zuv::test::TempDir dir;
  // A key is made even for verifier cases, because fill always needs a path for %KEY%.
  Key key = makeKey(dir.path(), "cfg", 512);
  const std::string config = dir.file("refused.conf");
  // A case that sets a key of the base comes first, and the first occurrence wins.
  std::string base = c.signer ? kSignerBase : kVerifierBase;
  std::string text = c.file;
  if (!c.whole) text += base;
  // A free port goes into the base's bindPort. Port65536 sets its own bindPort first, and because
  // the first occurrence wins, that bad value is the one read.
  ASSERT_TRUE(
      zuv::test::writeFile(config, fill(text, zuv::test::freePort(), dir.path(), key.path)));
  zuv::test::DaemonProcess daemon;
  // -f keeps the daemon in the foreground, so run() can wait for it to end and return its exit
  // status; -u and -g make it run as root.
  int status = daemon.run(c.signer ? signerProgram() : verifierProgram(),
                          {"-f", "-u", "root", "-g", "root", "-c", config});
  EXPECT_EQ(status, 255);
  // The refusal is only checked in the captured system log, because the daemon has not read a log
  // setting by the time it refuses.
  EXPECT_NE(syslogText().find(c.logged), std::string::npos) << syslogText();
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedConfiguration, ::testing::ValuesIn(refusedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct AcceptedCase {
  const char* name;
  bool signer;
  const char* file;     // added in front of the base, so its keys win
  const char* logFile;  // a file (under %DIR%) that must receive the log, or null
  bool logOnStdout;     // whether the log goes to standard output
};

// This lets failure output show the case name.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

std::vector<AcceptedCase> acceptedCases() {
  return {
      {"PortAtTopOfRange", false, "bindPort 65535\n", nullptr, false},
      {"LogTypeStdoutInCapitals", true, "logType \"STDOUT\"\n", nullptr, true},
      {"LogTypeFileWithCapital", false, "logType \"File\"\nlogFile \"%DIR%/named.log\"\n",
       "named.log", false},
      {"KeyNamesInCapitals", true, "BINDIP \"127.0.0.1\"\nLOGTYPE \"stdout\"\n", nullptr, true},
      {"LogFileNeverChecked", false, "logFile \"/no/such/dir/at/all\"\n", nullptr, false},
      {"LogFileNamedNoneByDefault", true, "logType \"file\"\n", "none", false},
      {"ActionInCapitals", false, "actionOnTempError \"DISCARD\"\nactionOnFail \"Error\"\n",
       nullptr, false},
      {"SimpleInCapitals", true, "canonicalization \"SIMPLE\"\nremoveHeaders \"YES\"\n", nullptr,
       false},
      {"EdgesOfRanges", true, "rwTimeout 65535\nprocessingThreads 128\nlogLevel 0\n", nullptr,
       false},
  };
}

class AcceptedConfiguration : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedConfiguration, StartsAndAnswers) {
  const AcceptedCase& c = GetParam();
  zuv::test::TempDir dir;
  Key key = makeKey(dir.path(), "cfg", 512);
  int port = zuv::test::freePort();
  // This case's file puts bindPort 65535 ahead of the base, and the first occurrence wins, so the
  // daemon listens there and the free port written later in the base is ignored.
  if (std::string(c.name) == "PortAtTopOfRange") port = 65535;
  const std::string config = dir.file("accepted.conf");
  std::string text = std::string(c.file) + (c.signer ? kSignerBase : kVerifierBase);
  ASSERT_TRUE(zuv::test::writeFile(config, fill(text, port, dir.path(), key.path)));
  zuv::test::DaemonProcess daemon;
  zuv::test::DaemonProcess::Options options;
  // A relative log file name is opened in the working folder. LogFileNamedNoneByDefault depends on
  // this, expecting the file "none" inside `dir`.
  options.workDir = dir.path();
  ASSERT_TRUE(daemon.start(c.signer ? signerProgram() : verifierProgram(),
                           {"-f", "-u", "root", "-g", "root", "-c", config}, options));
  // The daemon is given up to 10000 ms to accept connections. The system log is shown on failure,
  // since that is where start-up errors go.
  ASSERT_TRUE(daemon.waitForPort(port, 10000)) << syslogText();
  // PING and PONG only prove the daemon answers; no mail is handled.
  EXPECT_EQ(zuv::test::requestLine(port, "PING\r\n"), "PONG\r\n");
  daemon.signal(SIGTERM);
  // A clean stop on SIGTERM must give status 0, and the " stopped." line checked below is written
  // during that stop.
  EXPECT_EQ(daemon.waitExit(10000), 0) << daemon.stderrText();
  const char* program = c.signer ? "zuvdksd" : "zuvdkd";
  const std::string stopped = std::string(program) + " stopped.";
  if (c.logFile != nullptr) {
    // With a log file set, the stop line must reach that file. LogFileNeverChecked passes with a
    // path that cannot exist, because its log type is not "file" and the file is never opened.
    EXPECT_NE(zuv::test::readFile(dir.file(c.logFile)).find(stopped), std::string::npos);
  }
  // This is an equality, so the stop line must appear on standard output exactly when the case
  // says so, and never in any other case.
  EXPECT_EQ(daemon.stdoutText().find(stopped) != std::string::npos, c.logOnStdout)
      << daemon.stdoutText();
}

INSTANTIATE_TEST_SUITE_P(Files, AcceptedConfiguration, ::testing::ValuesIn(acceptedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A verifier file that gives only bindIp runs on port 1982 with the default actions
// (shown in the verification tests) and the result header on.
TEST(DefaultConfiguration, VerifierWithOnlyBindIpListensOn1982) {
  zuv::test::TempDir dir;
  const std::string config = dir.file("only.conf");
  ASSERT_TRUE(zuv::test::writeFile(config, "bindIp \"127.0.0.1\"\n"));
  zuv::test::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(verifierProgram(), {"-f", "-u", "root", "-g", "root", "-c", config}));
  // Port 1982 is fixed rather than free, because the file gives no bindPort.
  ASSERT_TRUE(daemon.waitForPort(1982, 10000));
  const std::string path = dir.file("m.eml");
  ASSERT_TRUE(zuv::test::writeFile(path, simpleMessage("example.com")));
  // An unsigned message gets a PASS answer with the no-signature status.
  EXPECT_EQ(zuv::test::requestLine(1982, "VERI: " + path + "\r\n"),
            "PASS: DK_STAT_NOSIG: No signature available in message\r\n");
  // rfind(..., 0) == 0 holds only if the file now begins with the result header, which shows the
  // verifier wrote it at the top.
  EXPECT_EQ(zuv::test::readFile(path).rfind("Authentication-Results: ", 0), 0u);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(10000), 0) << daemon.stderrText();
}

TEST(DefaultConfiguration, SignerListensOn1983ByDefault) {
  zuv::test::TempDir dir;
  Key key = makeKey(dir.path(), "cfg", 512);
  const std::string config = dir.file("only.conf");
  // Port 0 is passed only because fill takes one; this text has no %PORT%, so the signer falls
  // back to its default port.
  ASSERT_TRUE(zuv::test::writeFile(config, fill(std::string("bindIp \"127.0.0.1\"\n") +
                                                    "privateKeyPath \"%KEY%\"\nselector \"s\"\n",
                                                0, dir.path(), key.path)));
  zuv::test::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start(signerProgram(), {"-f", "-u", "root", "-g", "root", "-c", config}));
  ASSERT_TRUE(daemon.waitForPort(1983, 10000));
  EXPECT_EQ(zuv::test::requestLine(1983, "PING\r\n"), "PONG\r\n");
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(10000), 0) << daemon.stderrText();
}

// Started by hand with -f, a daemon whose configuration file is missing says why it
// stopped on standard error as well, since the system log is all it has at that point.
TEST(StartupFailure, MissingFileIsReportedOnStandardErrorAndInTheSystemLog) {
  zuv::test::TempDir dir;
  const std::string missing = dir.file("missing.conf");
  // Both programs are checked with the same missing path, each with a fresh DaemonProcess.
  for (bool signer : {true, false}) {
    const std::string name = signer ? "zuvdksd" : "zuvdkd";
    zuv::test::DaemonProcess daemon;
    EXPECT_EQ(daemon.run(signer ? signerProgram() : verifierProgram(),
                         {"-f", "-u", "root", "-g", "root", "-c", missing}),
              255)
        << name;
    // Standard error must hold exactly these two lines: the open failure with the system error
    // text, then the load failure.
    EXPECT_EQ(daemon.stderrText(), name + ": Could not open configuration file: " + missing +
                                       ": No such file or directory\n" + name +
                                       ": Could not load configuration\n");
    EXPECT_EQ(daemon.stdoutText(), "");
    // The system log line is tagged with the program name and this run's pid, so a line left by
    // the other program's run cannot match.
    const std::string tag = name + "[" + std::to_string(daemon.pid()) + "]: ";
    EXPECT_NE(syslogText().find(tag + "ERROR:Could not load configuration"), std::string::npos)
        << syslogText();
  }
}

struct CommandLineCase {
  const char* name;
  bool signer;
  std::vector<std::string> args;
  int status;
  // This is compared as the whole standard output, not searched within.
  const char* output;  // standard output, whole
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

const char kSignerUsage[] =
    "Usage: zuvdksd [options]\noptions:\n    -h         displays this help message\n"
    "    -v         displays the version\n    -f         run in foreground\n"
    "    -u <user>  run as user. DEFAULT: 'zuvane'\n"
    "    -g <group> run as group. DEFAULT: 'zuvane'\n"
    "    -c <path>: path to the configuration file\n"
    "               DEFAULT: /etc/opt/zuvane/zuvdksd.conf\n";
const char kVerifierUsage[] =
    "Usage: zuvdkd [options]\noptions:\n    -h         displays this help message\n"
    "    -v         displays the version\n    -f         run in foreground\n"
    "    -u <user>  run as user. DEFAULT: 'zuvane'\n"
    "    -g <group> run as group. DEFAULT: 'zuvane'\n"
    "    -c <path>: path to the configuration file\n"
    "               DEFAULT: /etc/opt/zuvane/zuvdkd.conf\n";

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, PrintsAndEnds) {
  const CommandLineCase& c = GetParam();
  zuv::test::DaemonProcess daemon;
  // The -c before -v in SignerVersion names a missing file, yet the status is 0, so the version is
  // printed and the program ends before any configuration is read.
  EXPECT_EQ(daemon.run(c.signer ? signerProgram() : verifierProgram(), c.args), c.status);
  EXPECT_EQ(daemon.stdoutText(), c.output);
}

// An unknown option prints the usage with status 0. A -c with no path prints the same usage but
// ends with 255.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        CommandLineCase{"SignerVersion",
                        true,
                        {"-c", "/no/such.conf", "-v"},
                        0,
                        "ZUVANE DomainKeys Signer Daemon version: 6.2.2 (Linux/i686)\n"},
        CommandLineCase{"VerifierVersion",
                        false,
                        {"-v"},
                        0,
                        "ZUVANE DomainKeys Verifyer Daemon version: 6.0.0 (Linux/i686)\n"},
        CommandLineCase{"SignerUsage", true, {"-x"}, 0, kSignerUsage},
        CommandLineCase{"VerifierUsage", false, {"-x"}, 0, kVerifierUsage},
        CommandLineCase{"VerifierPathMissing", false, {"-c"}, 255, kVerifierUsage}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dktest
