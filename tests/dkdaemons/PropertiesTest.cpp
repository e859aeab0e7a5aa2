// The key tables of both DomainKeys daemons: names in any case, defaults, checks, the
// log set-up, and the values the engines read from them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKRequestLine.h"
#include "dkdaemons/DKSProperties.h"
#include "framework/LogClient.h"
#include "support/DaemonProcess.h"

namespace {

// getAttrId ignores case and returns the key's index in the signer's table. A key outside that
// table, such as actionOnPass, returns -1 and leaves id untouched, which the value 42 checks.
TEST(DKSPropertiesTest, KeyNamesAreFoundInAnyCaseAtTheirTablePosition) {
  LogClient log("test");
  DKSProperties properties("/none", &log);
  const std::vector<std::pair<const char*, unsigned>> names = {
      {"bindIp", 0},           {"BINDPORT", 1},      {"logtype", 2},           {"LogLevel", 3},
      {"logFile", 4},          {"RWTimeout", 5},     {"privateKeyPath", 6},    {"SELECTOR", 7},
      {"canonicalization", 8}, {"removeHeaders", 9}, {"processingthreads", 10}};
  for (const auto& [name, expected] : names) {
    // id starts at 99, outside the table, so a call that returns 0 without writing id fails.
    unsigned id = 99;
    EXPECT_EQ(properties.getAttrId(name, id), 0) << name;
    EXPECT_EQ(id, expected) << name;
  }
  unsigned id = 42;
  EXPECT_EQ(properties.getAttrId("actionOnPass", id), -1);
  EXPECT_EQ(id, 42u);
}

// A file holding only bindIp loads and passes checkValues, and every other verifier key then holds
// the default string listed below.
TEST(DKPropertiesTest, DefaultsOfAFileWithOnlyBindIp) {
  zuv::test::TempDir dir;
  const std::string path = dir.file("zuvdkd.conf");
  ASSERT_TRUE(zuv::test::writeFile(path, "bindIp \"127.0.0.1\"\n"));
  LogClient log("test");
  DKProperties properties(path.c_str(), &log);
  ASSERT_EQ(properties.loadConfig(), 0);
  EXPECT_EQ(properties.checkValues(), 0);
  const std::vector<std::pair<unsigned, const char*>> expected = {
      {DKProperties::BIND_PORT, "1982"},
      {DKProperties::LOG_TYPE, "system"},
      {DKProperties::LOG_LEVEL, "2"},
      {DKProperties::LOG_FILE, "none"},
      {DKProperties::ADD_AUTH_HEADER, "yes"},
      {DKProperties::ACTION_ON_PASS, "pass"},
      {DKProperties::ACTION_ON_FAIL, "match"},
      {DKProperties::ACTION_ON_SOFT_FAIL, "match"},
      {DKProperties::ACTION_ON_NEUTRAL, "pass"},
      {DKProperties::ACTION_ON_TEMP_ERROR, "error"},
      {DKProperties::ACTION_ON_PERM_ERROR, "match"},
      {DKProperties::RW_TIMEOUT, "400"},
      {DKProperties::PROCESSING_THREADS, "16"}};
  for (const auto& [id, value] : expected) {
    ASSERT_NE(properties.getProperty(id), nullptr) << id;
    EXPECT_STREQ(properties.getProperty(id), value) << id;
  }
  // Six actionOn keys, one for each verification result from pass to permerror.
  EXPECT_EQ(DKProperties::actionCount, 6u);
}

// setDefaults leaves bindIp, privateKeyPath and selector unset, so checkValues refuses a signer
// set-up that gives none of them.
TEST(DKSPropertiesTest, SignerHasNoDefaultForKeySelectorAndAddress) {
  LogClient log("test");
  DKSProperties properties("/none", &log);
  ASSERT_EQ(properties.setDefaults(), 0);
  EXPECT_EQ(properties.getProperty(DKSProperties::BIND_IP), nullptr);
  EXPECT_EQ(properties.getProperty(DKSProperties::PRIVATE_KEY_PATH), nullptr);
  EXPECT_EQ(properties.getProperty(DKSProperties::SELECTOR), nullptr);
  EXPECT_STREQ(properties.getProperty(DKSProperties::BIND_PORT), "1983");
  EXPECT_STREQ(properties.getProperty(DKSProperties::CANONICALIZATION), "nofws");
  EXPECT_STREQ(properties.getProperty(DKSProperties::REMOVE_HEADERS), "no");
  EXPECT_EQ(properties.checkValues(), -1);
}

// One configuration tail, together with the sink and level that configureLog should choose for it.
struct LogCase {
  const char* file;
  unsigned type;  // the sink chosen
  unsigned level;
};

// The three types differ in their second letter (T, i, y) and are written in varied case. The
// syslog case sets no logLevel and expects level 2.
TEST(DKSPropertiesTest, ConfigureLogActsOnTheSecondLetterOfTheType) {
  zuv::test::TempDir dir;
  const std::vector<LogCase> cases = {
      {"logType \"STDOUT\"\nlogLevel 0\n", LogClient::kStdout, 0},
      {"logType \"File\"\nlogFile \"%DIR%/x.log\"\nlogLevel 1\n", LogClient::kFile, 1},
      {"logType \"system\"\n", LogClient::kSyslog, 2},
  };
  for (const LogCase& c : cases) {
    // The signer needs bindIp, privateKeyPath and selector to pass checkValues, so every case
    // starts with them.
    std::string text =
        std::string("bindIp \"127.0.0.1\"\nprivateKeyPath \"k\"\nselector \"s\"\n") + c.file;
    size_t at = text.find("%DIR%");
    // %DIR% is replaced with the temporary directory, so the log file is created inside it.
    if (at != std::string::npos) text.replace(at, 5, dir.path());
    const std::string path = dir.file("zuvdksd.conf");
    ASSERT_TRUE(zuv::test::writeFile(path, text));
    LogClient log("test");
    DKSProperties properties(path.c_str(), &log);
    ASSERT_EQ(properties.loadConfig(), 0) << c.file;
    ASSERT_EQ(properties.checkValues(), 0) << c.file;
    properties.configureLog(&log);
    EXPECT_EQ(log.getLogType(), c.type) << c.file;
    EXPECT_EQ(log.getLogLevel(), c.level) << c.file;
  }
}

// timeoutOf returns the whole decimal value, accepting leading zeros and a plus sign. It returns
// -1 for a negative, suffixed, empty or missing value.
TEST(DKRequestLineTest, TimeoutIsTheWholeDecimalValueOrNoLimit) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"rwTimeout 400\n", 400},   {"rwTimeout 0\n", 0},         {"rwTimeout 007\n", 7},
      {"rwTimeout \"-5\"\n", -1}, {"rwTimeout \"12ms\"\n", -1}, {"rwTimeout\n", -1},
      {"rwTimeout \"\"\n", -1},   {"rwTimeout \"+5\"\n", 5}};
  zuv::test::TempDir dir;
  for (const auto& [file, expected] : cases) {
    const std::string path = dir.file("zuvdkd.conf");
    // bindIp is appended so that the file meets every other check, leaving rwTimeout alone to
    // decide checkValues.
    ASSERT_TRUE(zuv::test::writeFile(path, std::string(file) + "bindIp \"127.0.0.1\"\n"));
    LogClient log("test");
    DKProperties properties(path.c_str(), &log);
    ASSERT_EQ(properties.loadConfig(), 0) << file;
    EXPECT_EQ(DKRequestLine::timeoutOf(&properties), expected) << file;
    // The limit in use is the value that the start-up check admits (a sign before the
    // digits included), and a value it refuses never reaches a request.
    EXPECT_EQ(properties.checkValues() == 0, expected >= 1) << file;
  }
}

}  // namespace
