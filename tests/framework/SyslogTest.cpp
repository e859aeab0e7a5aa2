// The system-log sink, read back from a /dev/log socket of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>

#include "framework/LogClient.h"
#include "support/DaemonProcess.h"
#include "support/SyslogCapture.h"
#include "support/TestFiles.h"

namespace {

// One capture serves every test in the file and is built on first use. Each test therefore checks
// error() first and clears it, so that entries from an earlier test cannot satisfy its checks.
zuv::test::SyslogCapture& capture() {
  static zuv::test::SyslogCapture instance;
  return instance;
}

// Builds the identity prefix that every entry carries: the name, the process id in brackets, a
// colon and a space. For pid 1234 this gives "zuvsys[1234]: ".
std::string tag(const char* name) {
  return std::string(name) + "[" + std::to_string(getpid()) + "]: ";
}

TEST(SyslogTest, EntriesCarryLevelWordPriorityAndIdentity) {
  ASSERT_EQ(capture().error(), "");
  capture().clear();
  {
    LogClient log("zuvsys");
    log.setLogLevel(2);
    log.logInfo("started %d", 1);
    log.logWarning("odd %s", "thing");
    log.logError("failed");
  }
  // Facility daemon (3): 3 * 8 + priority.
  EXPECT_TRUE(capture().waitFor("<30>"));
  EXPECT_TRUE(capture().contains(tag("zuvsys") + "INFO:started 1"));
  EXPECT_TRUE(capture().contains(tag("zuvsys") + "WARNING:odd thing"));
  EXPECT_TRUE(capture().waitFor("<27>"));
  EXPECT_TRUE(capture().contains(tag("zuvsys") + "ERROR:failed"));
  bool warningPriority = false;
  for (const auto& entry : capture().entries()) {
    if (entry.find("WARNING:odd thing") != std::string::npos)
      warningPriority = entry.rfind("<28>", 0) == 0;
  }
  EXPECT_TRUE(warningPriority);
}

TEST(SyslogTest, TextIsLiteralAndEntryIsCut) {
  ASSERT_EQ(capture().error(), "");
  capture().clear();
  LogClient log("zuvsys");
  // The argument holds format directives. Expecting them back unchanged shows that the argument
  // text is not formatted a second time.
  log.logError("file %s", "/q/50%s%d%n");
  log.logError("%s", std::string(1500, 'k').c_str());
  ASSERT_TRUE(capture().waitFor("ERROR:file /q/50%s%d%n"));
  ASSERT_TRUE(capture().waitFor("kkkk"));
  for (const auto& entry : capture().entries()) {
    size_t at = entry.find("ERROR:kkk");
    if (at == std::string::npos) continue;
    // The length is counted from "ERROR:" to the end of the entry. Of the 1500 k's, 1022 - 6 =
    // 1016 remain after the six characters of "ERROR:".
    EXPECT_EQ(entry.size() - at, 1022u) << "the entry is limited to 1022 characters";
  }
}

TEST(SyslogTest, ControlBytesAreEscapedInTheEntry) {
  ASSERT_EQ(capture().error(), "");
  capture().clear();
  LogClient log("zuvsys");
  // Without escaping, the newline would start a forged entry. Each control byte is written as '#'
  // and three octal digits: newline (10) becomes #012 and carriage return (13) becomes #015.
  log.logError("bad header: %s", "x\nERROR:forged\r");
  ASSERT_TRUE(capture().waitFor("ERROR:bad header: x#012ERROR:forged#015"));
  for (const auto& entry : capture().entries()) {
    EXPECT_EQ(entry.find('\n'), std::string::npos) << entry;
    EXPECT_EQ(entry.find('\r'), std::string::npos) << entry;
  }
}

TEST(SyslogTest, UnknownLevelWordIsNotWritten) {
  ASSERT_EQ(capture().error(), "");
  capture().clear();
  LogClient log("zuvsys");
  // "DEBUG" is not a level word that gets written. The INFO marker logged after it is awaited, so
  // the absence check runs only once a later entry has arrived.
  log.logMessage("odd word", "DEBUG");
  log.logMessage("marker", "INFO");
  ASSERT_TRUE(capture().waitFor("INFO:marker"));
  EXPECT_FALSE(capture().contains("odd word"));
}

TEST(SyslogTest, FailedFileWriteFallsBackToTheSystemLog) {
  ASSERT_EQ(capture().error(), "");
  capture().clear();
  LogClient log("zuvsys");
  // Every write to /dev/full fails with ENOSPC, which is 28 on Linux. The first message is lost
  // with that write, and the sink switches to the system log for the second.
  log.setLogType(LogClient::kFile, "/dev/full");
  log.logError("first message is lost");
  log.logError("second goes to the system log");
  EXPECT_TRUE(capture().waitFor("Could not write to log file: 28"));
  EXPECT_TRUE(capture().waitFor("ERROR:second goes to the system log"));
  EXPECT_FALSE(capture().contains("first message is lost"));
  EXPECT_EQ(log.getLogType(), LogClient::kSyslog);
}

// A write that stops in the middle of a line (the disk filled up; here the file size
// limit, which cuts a write the same way at a known place): the line is given its end or
// taken back out, so the file ends with whole lines; the system log tells why, and takes
// the lines that follow.
TEST(SyslogTest, ALineThatAWriteCutLeavesTheFileWithWholeLines) {
  ASSERT_EQ(capture().error(), "");
  capture().clear();
  zuv::test::TempDir dir;
  const std::string path = dir.file("log");
  const std::string text(400, 'k');
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // A write past RLIMIT_FSIZE raises SIGXFSZ, which would end the process. With the signal
  // ignored, the write fails with EFBIG (27), the number awaited below.
  signal(SIGXFSZ, SIG_IGN);
  {
    LogClient log("zuvsys");
    log.setLogType(LogClient::kFile, path.c_str());
    log.logError("first");
    ASSERT_TRUE(log.flush(5000));
    // Room for the next line and half of the one after it.
    const rlim_t limit = static_cast<rlim_t>(zuv::test::readFile(path).size() + 650);
    rlimit cut{limit, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    for (int i = 0; i < 3; ++i) log.logError("line %d %s", i, text.c_str());
    log.logError("after the cut");
    EXPECT_TRUE(log.flush(5000));
    EXPECT_EQ(log.getLogType(), LogClient::kSyslog);
  }
  // The limit and the signal are restored before the file is read, so later tests can write files
  // again.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_TRUE(capture().waitFor("Could not write to log file: 27"));
  EXPECT_TRUE(capture().waitFor("ERROR:after the cut"));
  const std::string content = zuv::test::readFile(path);
  ASSERT_GE(content.size(), 2u);
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  std::istringstream lines(content);
  std::string line;
  // Each line must be whole: a 24-character time, the identity, the level and one of the expected
  // texts, followed by the '\r' that getline leaves before '\n'.
  std::regex whole("[^\r\n]{24} zuvsys:\\[ERROR\\] (first|line \\d k{400})\r");
  size_t count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    ++count;
  }
  EXPECT_EQ(count, 2u) << content;
}

}  // namespace
