// MilterProperties: the key table, its defaults and checks, and the log set-up.
#include "milter/MilterProperties.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "framework/LogClient.h"
#include "support/DaemonProcess.h"

namespace {

using zuv::test::TempDir;
using zuv::test::writeFile;

// Each load rewrites the file and builds a fresh MilterProperties, so the cases in a loop share no
// state. A checked value of -2 marks a check that was not run because the load failed.
class MilterPropertiesTest : public ::testing::Test {
 protected:
  MilterPropertiesTest() : log("zuvmilter-test") {}

  // Loads `text`; the load result, and the check result in `checked`.
  int load(const std::string& text, int& checked) {
    writeFile(dir.file("c.conf"), text);
    properties = std::make_unique<MilterProperties>(path.c_str(), &log);
    int result = properties->loadConfig();
    checked = result == 0 ? properties->checkValues() : -2;
    return result;
  }

  TempDir dir;
  // This is initialised after dir because members are built in declaration order, and dir comes
  // first.
  std::string path = dir.file("c.conf");
  LogClient log;
  std::unique_ptr<MilterProperties> properties;
};

TEST_F(MilterPropertiesTest, DefaultsFillEveryKeyButBindIp) {
  int checked;
  ASSERT_EQ(load("bindIp \"10.0.0.1\"\n", checked), 0);
  EXPECT_EQ(checked, 0);
  const char* expected[][2] = {{"bindIp", "10.0.0.1"},   {"bindPort", "1981"},
                               {"logType", "system"},    {"logLevel", "2"},
                               {"logFile", "none"},      {"rwTimeout", "60"},
                               {"milterSocket", "none"}, {"milterIp", "127.0.0.1"},
                               {"milterPort", "1990"},   {"processingThreads", "16"}};
  for (auto& row : expected) EXPECT_STREQ(properties->valueOf(row[0]), row[1]) << row[0];
  unsigned id = 99;
  // The key lookup ignores case. "RWTimeout" finds rwTimeout at index 5, its place in the table
  // above counted from 0.
  EXPECT_EQ(properties->getAttrId("RWTimeout", id), 0);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(properties->getAttrId("colour", id), -1);
  // A failed lookup leaves id unchanged.
  EXPECT_EQ(id, 5u);
}

TEST_F(MilterPropertiesTest, ChecksOfEveryCheckedKey) {
  struct Case {
    const char* text;
    int checked;
  };
  // Each row loads a new file. Shown here: processingThreads may be 128 but not 129, logLevel 3
  // and rwTimeout 65536 fail, and a key with no value fails the check. A milterSocket path is not
  // checked for existence.
  for (const Case& c :
       {Case{"bindPort 25", -1}, Case{"bindIp \"1.2.3.4\" processingThreads 129", -1},
        Case{"bindIp \"1.2.3.4\" processingThreads 128", 0},
        Case{"bindIp \"1.2.3.4\" logLevel 3", -1}, Case{"bindIp \"1.2.3.4\" logType \"File\"", 0},
        Case{"bindIp \"1.2.3.4\" logType \"files\"", -1},
        Case{"bindIp \"1.2.3.4\" rwTimeout 65536", -1},
        Case{"bindIp \"1.2.3.4\" milterIp \"1.2.3\"", -1},
        Case{"bindIp \"1.2.3.4\" milterPort 65535", 0},
        Case{"bindIp \"1.2.3.4\" milterSocket \"/no/such\"", 0},
        Case{"bindIp \"1.2.3.4\" rwTimeout", -1}}) {
    int checked;
    ASSERT_EQ(load(c.text, checked), 0) << c.text;
    EXPECT_EQ(checked, c.checked) << c.text;
  }
}

TEST_F(MilterPropertiesTest, ConfigureLogSelectsTheSinkByTheSecondLetter) {
  struct Case {
    const char* type;
    unsigned sink;
  };
  for (const Case& c : {Case{"STDOUT", LogClient::kStdout}, Case{"File", LogClient::kFile},
                        Case{"system", LogClient::kSyslog}}) {
    int checked;
    // logLevel 0 in the file must reach the target, as checked below.
    std::string text = std::string("bindIp \"1.2.3.4\" logLevel 0 logType \"") + c.type +
                       "\" logFile \"" + dir.file("l.log") + "\"";
    ASSERT_EQ(load(text, checked), 0);
    ASSERT_EQ(checked, 0);
    LogClient target("zuvmilter-test");
    properties->configureLog(&target);
    EXPECT_EQ(target.getLogType(), c.sink) << c.type;
    EXPECT_EQ(target.getLogLevel(), 0u);
  }
}

TEST_F(MilterPropertiesTest, LogFileWithoutAValueIsTheDefaultFileNone) {
  // The default names a file "none" in the working directory, as in the other daemons.
  char* saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int checked;
  // logFile with no value gets no stored value, yet configureLog still writes to a file named
  // "none" in the working directory.
  ASSERT_EQ(load("bindIp \"1.2.3.4\" logType \"file\" logFile\n", checked), 0);
  ASSERT_EQ(checked, 0);
  EXPECT_EQ(properties->valueOf("logFile"), nullptr);
  {
    LogClient target("zuvmilter-test");
    properties->configureLog(&target);
    EXPECT_EQ(target.getLogType(), LogClient::kFile);
    target.logError("to the default file");
  }
  // The working directory is restored so later tests run where they started.
  EXPECT_EQ(chdir(saved), 0);
  free(saved);
  // The entry in the file ends with the text after "] " and a "\r\n" line end.
  EXPECT_NE(zuv::test::readFile(dir.file("none")).find("] to the default file\r\n"),
            std::string::npos);
}

}  // namespace
