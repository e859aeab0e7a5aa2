// The system-log sink, read back from a /dev/log socket of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "framework/LogClient.h"
#include "support/SyslogCapture.h"

namespace {

zuv::test::SyslogCapture& capture() {
  static zuv::test::SyslogCapture instance;
  return instance;
}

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
  log.logError("file %s", "/q/50%s%d%n");
  log.logError("%s", std::string(1500, 'k').c_str());
  ASSERT_TRUE(capture().waitFor("ERROR:file /q/50%s%d%n"));
  ASSERT_TRUE(capture().waitFor("kkkk"));
  for (const auto& entry : capture().entries()) {
    size_t at = entry.find("ERROR:kkk");
    if (at == std::string::npos) continue;
    EXPECT_EQ(entry.size() - at, 1022u) << "the entry is limited to 1022 characters";
  }
}

TEST(SyslogTest, ControlBytesAreEscapedInTheEntry) {
  ASSERT_EQ(capture().error(), "");
  capture().clear();
  LogClient log("zuvsys");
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
  log.logMessage("odd word", "DEBUG");
  log.logMessage("marker", "INFO");
  ASSERT_TRUE(capture().waitFor("INFO:marker"));
  EXPECT_FALSE(capture().contains("odd word"));
}

TEST(SyslogTest, FailedFileWriteFallsBackToTheSystemLog) {
  ASSERT_EQ(capture().error(), "");
  capture().clear();
  LogClient log("zuvsys");
  log.setLogType(LogClient::kFile, "/dev/full");
  log.logError("first message is lost");
  log.logError("second goes to the system log");
  EXPECT_TRUE(capture().waitFor("Could not write to log file: 28"));
  EXPECT_TRUE(capture().waitFor("ERROR:second goes to the system log"));
  EXPECT_FALSE(capture().contains("first message is lost"));
  EXPECT_EQ(log.getLogType(), LogClient::kSyslog);
}

}  // namespace
