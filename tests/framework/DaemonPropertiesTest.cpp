// The log set-up that every daemon's properties class does: the sink chosen by the
// second letter of the log type, the log file, the level.
#include "framework/DaemonProperties.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "framework/LogClient.h"
#include "support/DaemonProcess.h"

namespace {

using zuv::test::readFile;
using zuv::test::TempDir;
using zuv::test::writeFile;

// A daemon's properties reduced to the keys that every daemon's table begins with.
class LogProperties : public DaemonProperties {
 public:
  static constexpr unsigned kCount = std::size(kCommonKeyNames);

  using DaemonProperties::DaemonProperties;

  int getAttrId(const char* name, unsigned& id) override {
    for (unsigned i = 0; i < kCount; ++i) {
      if (strcasecmp(name, kCommonKeyNames[i]) == 0) {
        id = i;
        return 0;
      }
    }
    return -1;
  }
  int setDefaults() override {
    addProperty(kLogTypeKey, copyText("system"));
    addProperty(kLogFileKey, copyText("none"));
    addProperty(kLogLevelKey, copyText("2"));
    return 0;
  }
  int checkValues() override { return 0; }
  void configureLog(LogClient* log) override { applyLogSettings(log); }
};

TEST(DaemonPropertiesTest, CommonKeysNeedTheirIdsAndTheirNames) {
  constexpr const char* kSound[] = {"bindIp",  "bindPort",  "logType", "logLevel",
                                    "logFile", "rwTimeout", nullptr};
  // The ids right, a name wrong: two swapped, one spelled otherwise, one missing.
  constexpr const char* kSwapped[] = {"bindIp",  "bindPort", "logLevel",
                                      "logType", "logFile",  nullptr};
  constexpr const char* kMisspelt[] = {"bindIp",   "bindPort", "logType",
                                       "logLevel", "logfile",  nullptr};
  constexpr const char* kShort[] = {"bindIp", "bindPort", "logType", nullptr};
  static_assert(DaemonProperties::areCommonKeys(kSound, 0, 1, 2, 3, 4));
  static_assert(!DaemonProperties::areCommonKeys(kSwapped, 0, 1, 2, 3, 4));
  static_assert(!DaemonProperties::areCommonKeys(kSound, 0, 1, 3, 2, 4));
  EXPECT_TRUE(DaemonProperties::areCommonKeys(kSound, 0, 1, 2, 3, 4));
  EXPECT_FALSE(DaemonProperties::areCommonKeys(kSwapped, 0, 1, 2, 3, 4));
  EXPECT_FALSE(DaemonProperties::areCommonKeys(kMisspelt, 0, 1, 2, 3, 4));
  EXPECT_FALSE(DaemonProperties::areCommonKeys(kShort, 0, 1, 2, 3, 4));
  EXPECT_FALSE(DaemonProperties::areCommonKeys(kSound, 0, 1, 3, 2, 4));
}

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
