// The log set-up that every daemon's properties class does: the sink chosen by the
// second letter of the log type, the log file, the level.
#include "framework/DaemonProperties.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "framework/LogClient.h"
#include "support/DaemonProcess.h"

namespace {

using zuv::test::readFile;
using zuv::test::TempDir;
using zuv::test::writeFile;

// A daemon's properties reduced to the three log keys.
class LogProperties : public DaemonProperties {
 public:
  enum Key : unsigned { kLogType, kLogFile, kLogLevel, kCount };

  using DaemonProperties::DaemonProperties;

  int getAttrId(const char* name, unsigned& id) override {
    static const char* const names[kCount] = {"logType", "logFile", "logLevel"};
    for (unsigned i = 0; i < kCount; ++i) {
      if (strcasecmp(name, names[i]) == 0) {
        id = i;
        return 0;
      }
    }
    return -1;
  }
  int setDefaults() override {
    addProperty(kLogType, copyText("system"));
    addProperty(kLogFile, copyText("none"));
    addProperty(kLogLevel, copyText("2"));
    return 0;
  }
  int checkValues() override { return 0; }
  void configureLog(LogClient* log) override {
    applyLogSettings(log, kLogType, kLogFile, kLogLevel);
  }
};

TEST(DaemonPropertiesTest, LogSetUpTable) {
  struct Case {
    const char* config;  // %DIR% stands for the test's directory
    unsigned sink;
    unsigned level;
    const char* file;  // the file in %DIR% that the log writes to, or null
  } cases[] = {
      {"logType \"STDOUT\" logLevel 0", LogClient::kStdout, 0, nullptr},
      {"logType \"File\" logFile \"%DIR%/named.log\" logLevel 1", LogClient::kFile, 1, "named.log"},
      {"logType \"system\"", LogClient::kSyslog, 2, nullptr},
      {"logType \"file\"", LogClient::kFile, 2, "none"},
      // A key without a value stores none: the log file is then the default, "none",
      // in the working directory.
      {"logType \"file\" logFile", LogClient::kFile, 2, "none"},
  };
  char* saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string text = c.config;
    size_t at = text.find("%DIR%");
    if (at != std::string::npos) text.replace(at, 5, dir.path());
    const std::string config = dir.file("d.conf");
    ASSERT_TRUE(writeFile(config, text + "\n"));
    {
      LogClient log("zuvtest");
      LogProperties properties(config.c_str(), &log);
      ASSERT_EQ(properties.loadConfig(), 0) << c.config;
      properties.configureLog(&log);
      EXPECT_EQ(log.getLogType(), c.sink) << c.config;
      EXPECT_EQ(log.getLogLevel(), c.level) << c.config;
      if (c.file != nullptr) log.logError("where to");
    }
    if (c.file != nullptr) {
      EXPECT_NE(readFile(dir.file(c.file)).find("zuvtest:[ERROR] where to\r\n"), std::string::npos)
          << c.config;
    }
    ASSERT_EQ(chdir(saved), 0);
  }
  free(saved);
}

}  // namespace
