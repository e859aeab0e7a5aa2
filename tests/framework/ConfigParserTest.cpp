/*
 * Each test drives ConfigTestProperties::loadConfig over a file written into a fresh temporary
 * directory, then checks three things: the return code, the values stored per key, and the text
 * logged through a file-backed LogClient. The load helper snapshots every key through show() and
 * reads the log only after the client has been destroyed. The other tests instead call flush
 * before reading the log. Table-driven cases cover the file format, and separate tests cover
 * missing and non-regular files, failing defaults, a failed buffer allocation, the entry-count
 * limit and the token length limit.
 */
#include "framework/ConfigParser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "ConfigTestProperties.h"
#include "framework/LogClient.h"
#include "support/DaemonProcess.h"

namespace {

// While set, every allocation of an array that may fail without throwing fails: the
// reader's scan buffers are such arrays.
std::atomic<bool> failNothrowArrays{false};

}  // namespace

// Replaces the global nothrow array operator new for the whole test binary. While the flag is
// clear, it forwards to the throwing form and turns bad_alloc into nullptr, which is what the
// nothrow form must do.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failNothrowArrays) return nullptr;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

using zuv::test::readFile;
using zuv::test::TempDir;
using zuv::test::writeFile;

// result is loadConfig's return value, and log is the full text of the log file once the load is
// over.
struct LoadOutcome {
  int result;
  std::string log;
  std::map<std::string, std::string> values;  // key name -> show()
};

// Each call gets its own TempDir, so no case sees the configuration or log file of another.
LoadOutcome load(const std::string& content) {
  TempDir dir;
  std::string config = dir.file("test.conf");
  std::string logPath = dir.file("log");
  EXPECT_TRUE(writeFile(config, content));
  LoadOutcome outcome;
  {
    // The client and the store live in an inner block, so both are gone before the log file is
    // read back below.
    LogClient log("cfgtest");
    log.setLogType(LogClient::kFile, logPath.c_str());
    ConfigTestProperties properties(config.c_str(), &log);
    outcome.result = properties.loadConfig();
    // Every key is recorded, including those never set, which come back as "<absent>"; this lets a
    // case check that a key was left unset.
    for (unsigned i = 0; i < ConfigTestProperties::kCount; ++i) {
      outcome.values[ConfigTestProperties::kNames[i]] = properties.show(i);
    }
  }
  outcome.log = readFile(logPath);
  return outcome;
}

// result is the expected return of loadConfig.
struct Case {
  const char* what;
  std::string content;
  int result;
  std::map<std::string, std::string> expected;  // only the keys named are checked
  const char* logged = nullptr;                 // a text the log must hold
};

TEST(ConfigParserTest, FileFormatTable) {
  // A one-byte string built with an explicit length, because a "\0" literal converted from const
  // char* would yield an empty string.
  const std::string nul("\0", 1);
  // The expected results are 0 for a file read through and 1 for an invalid character or an
  // unknown name. Entries before an invalid character stay applied. Only entries after the unknown
  // name nearest the end take effect: in the last row, port and host fall back to their defaults
  // and only size 3 is stored.
  const Case cases[] = {
      {"empty file keeps the defaults",
       "",
       0,
       {{"port", "1"}, {"host", "default"}, {"size", "<absent>"}}},
      {"comments and blank lines", "# one\n\n  \t\r\n# two\r\n", 0, {{"port", "1"}}},
      {"last entry needs no line end", "port 25", 0, {{"port", "25"}}},
      {"name at the very end has no value",
       "host \"h\"\nflag",
       0,
       {{"flag", "<none>"}, {"host", "h"}}},
      {"comment without line end is invalid", "port 2\n# last", 1, {{"port", "2"}}},
      {"no blank needed between name and value", "port25", 0, {{"port", "25"}}},
      {"several entries on one line", "a 1 b 2", 0, {{"a", "1"}, {"b", "2"}}},
      {"value on the next line", "port\n25\n", 1, {{"port", "<none>"}}},
      {"bare word value", "host word\n", 1, {{"host", "<none>"}}},
      {"quoted word value", "host \"word\"\n", 0, {{"host", "word"}}},
      {"underscore ends a name", "port_x 3\n", 1, {{"port", "<none>"}}},
      {"digit ends a name", "port7\n", 0, {{"port", "7"}}},
      {"number then letters", "port 25x\n", 0, {{"port", "25"}, {"x", "<none>"}}},
      {"size then a name", "size 10KB\n", 0, {{"size", "10K"}, {"b", "<none>"}}},
      {"size then unknown name", "size 10Kzz\n", 1, {{"size", "<absent>"}}, "Unknown property: zz"},
      {"size units", "size 5g a 7M b 0k", 0, {{"size", "5g"}, {"a", "7M"}, {"b", "0k"}}},
      {"leading zeros kept", "port 0025", 0, {{"port", "0025"}}},
      {"equals sign", "port = 25\n", 1, {}},
      {"minus sign", "port -1\n", 1, {}},
      {"decimal point", "port 2.5\n", 1, {}},
      {"second value", "port 1 2\n", 1, {}},
      {"space inside a string", "host \"a b\"\n", 1, {}},
      {"empty string is not none", "host \"\"\n", 0, {{"host", ""}}},
      {"escaped quote continues the string", "host \"a\\\"b\"\n", 0, {{"host", "a\\\"b"}}},
      {"backslash quote then blank closes", "host \"a\\\" \n", 0, {{"host", "a\\"}}},
      {"backslash quote quote", "host \"a\\\"\"\n", 0, {{"host", "a\\\""}}},
      {"backslash is ordinary", "host \"c:\\\\x\"", 0, {{"host", "c:\\\\x"}}},
      {"first occurrence wins", "port 1\nport 2\n", 0, {{"port", "1"}}},
      {"first occurrence without value wins", "flag\nflag 5\n", 0, {{"flag", "<none>"}}},
      {"CR alone ends a line", "port 3\rhost \"h\"\r", 0, {{"port", "3"}, {"host", "h"}}},
      {"NUL outside a comment", "port 1" + nul + "\n", 1, {}},
      {"high byte outside a comment", "port 1 \x80\n", 1, {}},
      {"high byte in a comment", "# caf\xC3\xA9\nport 3\n", 0, {{"port", "3"}}},
      {"NUL in a comment", "# a" + nul + "b\nport 3\n", 1, {}},
      {"names ignore case", "PORT 9 Host \"q\"", 0, {{"port", "9"}, {"host", "q"}}},
      {"value before any name", "25\n", 1, {{"port", "1"}}},
      {"tab between name and value", "port\t8\n", 0, {{"port", "8"}}},
      {"comment right after a name", "flag# note\nport 4", 0, {{"flag", "<none>"}, {"port", "4"}}},
      {"entries before an invalid character are applied",
       "port 9 host \"q\" =",
       1,
       {{"port", "9"}, {"host", "q"}}},
      {"unknown name before an invalid character stops the applying",
       "port 9 zz 1 host \"q\" =",
       1,
       {{"port", "1"}, {"host", "q"}},
       "Unknown property: zz"},
      {"only the unknown name nearest the end is reported",
       "port 7\nzz 1\nhost \"h\"\nyy 2\nsize 3\n",
       1,
       {{"size", "3"}, {"host", "default"}, {"port", "1"}},
       "Unknown property: yy"},
  };
  for (const auto& c : cases) {
    LoadOutcome outcome = load(c.content);
    EXPECT_EQ(outcome.result, c.result) << c.what;
    // Only the keys a case names are compared; a case with an empty map checks just the result.
    for (const auto& [key, value] : c.expected) {
      EXPECT_EQ(outcome.values[key], value) << c.what << ": key " << key;
    }
    // The log is searched for the text anywhere, so surrounding prefixes and line ends do not
    // matter.
    if (c.logged != nullptr) {
      EXPECT_NE(outcome.log.find(c.logged), std::string::npos) << c.what << "\n" << outcome.log;
    }
  }
}

// Of three unknown names only the last, cc, reaches the log, and its line ends with CR LF.
TEST(ConfigParserTest, OnlyOneUnknownNameIsReported) {
  LoadOutcome outcome = load("aa 1 bb 2 cc 3\n");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_NE(outcome.log.find("Unknown property: cc\r\n"), std::string::npos);
  EXPECT_EQ(outcome.log.find("Unknown property: bb"), std::string::npos);
  EXPECT_EQ(outcome.log.find("Unknown property: aa"), std::string::npos);
}

TEST(ConfigParserTest, MissingFileFailsWithoutDefaults) {
  TempDir dir;
  std::string logPath = dir.file("log");
  std::string missing = dir.file("none.conf");
  LogClient log("cfgtest");
  log.setLogType(LogClient::kFile, logPath.c_str());
  ConfigTestProperties properties(missing.c_str(), &log);
  EXPECT_EQ(properties.loadConfig(), -1);
  // A file that cannot be opened fails before setDefaults runs, so the store stays empty rather
  // than holding "1" and "default".
  EXPECT_EQ(properties.entryCount(), 0u) << "the defaults are not set";
  ASSERT_TRUE(log.flush(5000));
  EXPECT_NE(readFile(logPath).find("[ERROR] Could not open configuration file: " + missing +
                                   ": No such file or directory\r\n"),
            std::string::npos);
}

// A file "port 3" read by a store that logs to a file of its own.
struct LoggedStore {
  // Members are initialised in declaration order, so dir exists before logPath and config call
  // dir.file. Likewise, log is built before properties takes its address.
  explicit LoggedStore(bool defaultsFail = false)
      : logPath(dir.file("log")),
        config(dir.file("c.conf")),
        log("cfgtest"),
        properties(config.c_str(), &log, defaultsFail) {
    // The file only has to exist by the time a test calls loadConfig.
    EXPECT_TRUE(writeFile(config, "port 3\n"));
    log.setLogType(LogClient::kFile, logPath.c_str());
  }
  // The log's text once it is written out.
  std::string logged() {
    EXPECT_TRUE(log.flush(5000));
    return readFile(logPath);
  }

  TempDir dir;
  std::string logPath;
  std::string config;
  LogClient log;
  ConfigTestProperties properties;
};

TEST(ConfigParserTest, FailingDefaultsFailTheLoad) {
  LoggedStore store(true);
  // setDefaults returning 1 makes the load fail with -1 without reading the file.
  EXPECT_EQ(store.properties.loadConfig(), -1);
  EXPECT_EQ(store.properties.getProperty(ConfigTestProperties::kPort), nullptr);
  EXPECT_NE(store.logged().find("[ERROR] Could not set default properties values\r\n"),
            std::string::npos);
}

TEST(ConfigParserTest, NoMemoryForTheScanBufferFailsTheLoad) {
  LoggedStore store;
  // The flag is raised only around the load, so allocations by gtest and by the log before and
  // after it are not affected.
  failNothrowArrays = true;
  int result = store.properties.loadConfig();
  failNothrowArrays = false;
  // A result, so start-up logs "Could not load configuration" and ends: no exit here.
  EXPECT_EQ(result, -1);
  // The defaults were stored before the buffer allocation failed, so port reads 1 and not the
  // file's 3.
  EXPECT_EQ(store.properties.show(ConfigTestProperties::kPort), "1") << "only the defaults";
  const std::string logged = store.logged();
  EXPECT_NE(logged.find("[ERROR] Could not read configuration file: " + store.config +
                        ": no memory for the scan buffer\r\n"),
            std::string::npos)
      << logged;
}

// "a 1" lines are entries with a value and "b" lines are entries without one. The same key
// repeated still counts once per line.
std::string entries(int withValue, int withoutValue) {
  std::string text;
  for (int i = 0; i < withValue; ++i) text += "a 1\n";
  for (int i = 0; i < withoutValue; ++i) text += "b\n";
  return text;
}

TEST(ConfigParserTest, StackLimitTable) {
  // The rows fit a weight of two for an entry with a value and one for an entry without. Up to
  // 9997 loads: 4998×2=9996 and 4997×2+3=9997 give 0, while 4999×2=9998 and 4997×2+4=9998 give 2.
  struct Limit {
    int withValue, withoutValue, result;
  } cases[] = {
      {4998, 0, 0}, {4999, 0, 2}, {4997, 3, 0}, {4997, 4, 2}, {0, 9997, 0}, {0, 9998, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load(entries(c.withValue, c.withoutValue)).result, c.result)
        << c.withValue << " entries with values, " << c.withoutValue << " without";
  }
  // Too many entries fail even when the file would fail later for another reason.
  EXPECT_EQ(load(entries(4999, 0) + "=").result, 2);
}

TEST(ConfigParserTest, LongestTokenThatFitsTheBuffer) {
  // A token two characters shorter than the 16384-byte buffer always fits.
  std::string value(ConfigScanner::kBufferSize - 4, 'v');
  LoadOutcome outcome = load("x 1\nhost \"" + value + "\"\nport 5\n");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.values["host"], value);
  EXPECT_EQ(outcome.values["port"], "5");
  // A long comment, its line end counted, fits as well.
  std::string comment = "#" + std::string(ConfigScanner::kBufferSize - 4, 'c') + "\n";
  // The 5000 blanks move the 16382-character comment token (hash, text, line end) away from the
  // start of the file.
  EXPECT_EQ(load(std::string(5000, ' ') + comment + "port 6").values["port"], "6");
}

// A token that does not fit the buffer fails the load with a message; the process goes
// on (the daemon then ends with "Could not load configuration" and status 255).
TEST(ConfigParserTest, TokenLargerThanTheBufferFailsTheLoad) {
  // Each of these exceeds 16382 characters; for example "#" plus 16389 c's is 16390.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"string", "port 5\nhost \"" + std::string(ConfigScanner::kBufferSize + 100, 'v') + "\"\n"},
      {"comment of 16390 characters", "port 5\n#" + std::string(16389, 'c') + "\nhost \"h\"\n"},
      {"comment at the very start", "#" + std::string(3 * ConfigScanner::kBufferSize, 'c') + "\n"},
      {"name", std::string(ConfigScanner::kBufferSize, 'n') + " 1\n"},
      {"number", "port " + std::string(ConfigScanner::kBufferSize, '7') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string config = dir.file("long.conf");
    std::string logPath = dir.file("log");
    ASSERT_TRUE(writeFile(config, c.content));
    LogClient log("cfgtest");
    log.setLogType(LogClient::kFile, logPath.c_str());
    ConfigTestProperties properties(config.c_str(), &log);
    // Here the file opens, so the failure is a read error with result 1. An open failure, by
    // contrast, gives -1.
    EXPECT_EQ(properties.loadConfig(), 1);
    ASSERT_TRUE(log.flush(5000));
    EXPECT_NE(
        readFile(logPath).find("[ERROR] Could not read configuration file: " + config +
                               ": a comment, name or value is longer than 16382 characters\r\n"),
        std::string::npos)
        << readFile(logPath);
  }
}

// Only a regular file is a configuration: a folder is one that cannot be read, and a
// FIFO (without a writer, or with one that writes nothing) does not hold up the load.
TEST(ConfigParserTest, OnlyARegularFileIsRead) {
  TempDir dir;
  std::string logPath = dir.file("log");
  std::string fifo = dir.file("fifo.conf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = -1;
  for (bool withWriter : {false, true}) {
    for (const std::string& path : {dir.path(), fifo, std::string("/dev/null")}) {
      SCOPED_TRACE(path + (withWriter ? " (a writer holds the FIFO)" : ""));
      // O_RDWR on a FIFO opens without waiting for a reader, and this one descriptor stays open
      // through the whole second round.
      if (withWriter && writer < 0) writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      LogClient log("cfgtest");
      log.setLogType(LogClient::kFile, logPath.c_str());
      ConfigTestProperties properties(path.c_str(), &log);
      auto begin = std::chrono::steady_clock::now();
      EXPECT_EQ(properties.loadConfig(), -1);
      // The two-second bound is what shows that a FIFO, with or without a writer, does not block
      // the load.
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
      EXPECT_EQ(properties.entryCount(), 0u) << "the defaults are not set";
      ASSERT_TRUE(log.flush(5000));
      EXPECT_NE(readFile(logPath).find("[ERROR] Could not open configuration file: " + path +
                                       ": not a regular file\r\n"),
                std::string::npos)
          << readFile(logPath);
    }
  }
  if (writer >= 0) close(writer);
}

}  // namespace
