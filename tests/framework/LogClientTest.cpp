/*
 * Exercises LogClient through its file and standard output sinks: each test builds a logger named
 * "zuvtest", chooses a sink with setLogType, sets a level, logs, and reads back what reached the
 * file. Most tests close the logger's scope before reading, so the logger has ended by the time
 * the file is read. Where the logger stays alive, the test reads after the logging call has
 * returned or after flush. Standard output is caught by pointing its descriptor at a temporary
 * file while a lambda runs.
 */
#include "framework/LogClient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>

#include "support/DaemonProcess.h"
#include "support/TestFiles.h"

namespace {

using zuv::test::readFile;
using zuv::test::TempDir;

// Runs `body` with standard output sent to `path`.
void withStdoutTo(const std::string& path, const std::function<void()>& body) {
  // An ASSERT inside a void helper returns only from the helper: the failure is recorded, and the
  // calling test goes on after it.
  ASSERT_TRUE(zuv::test::withDescriptorTo(STDOUT_FILENO, path, body));
}

// Level 2 lets information lines through, so all three levels appear, each as a time stamp, the
// logger's name, the level in brackets, the formatted text and CR LF.
TEST(LogClientTest, FileLineHasTimeNameLevelAndCrLf) {
  TempDir dir;
  std::string path = dir.file("log");
  {
    LogClient log("zuvtest");
    log.setLogType(LogClient::kFile, path.c_str());
    log.setLogLevel(2);
    log.logInfo("hello %d", 42);
    log.logWarning("careful");
    log.logError("broken: %s", "disk");
  }
  std::string content = readFile(path);
  // Only the first line spells out the time stamp, in the form "Mon Jan  2 03:04:05 2006"
  // (3+1+3+1+2+1+8+1+4 = 24 characters). The later lines just need 24 characters that are not CR
  // or LF.
  std::regex line(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} zuvtest:\\[INFO\\] hello 42\r\n"
      "[^\r\n]{24} zuvtest:\\[WARNING\\] careful\r\n"
      "[^\r\n]{24} zuvtest:\\[ERROR\\] broken: disk\r\n");
  // regex_match must cover the whole content, so any extra line or stray byte fails the test.
  EXPECT_TRUE(std::regex_match(content, line)) << content;
}

// A regular log file holds every line once the call that logged it has returned: the thread
// that logs waits, within the log's stall bound, until the writer thread has written it.
TEST(LogClientTest, RegularLogFileHoldsEachLineWhenItsCallReturns) {
  TempDir dir;
  std::string path = dir.file("log");
  LogClient log("zuvtest");
  log.setLogType(LogClient::kFile, path.c_str());
  for (int i = 0; i < 50; ++i) {
    log.logError("line %d", i);
    EXPECT_NE(readFile(path).find("] line " + std::to_string(i) + "\r\n"), std::string::npos) << i;
  }
}

// Level 0 keeps errors only, 1 adds warnings, 2 adds information, and a level above 2, such as 7,
// acts as 2 does.
TEST(LogClientTest, LevelGateTable) {
  struct Case {
    unsigned level;
    bool info, warning, error;
  } cases[] = {{0, false, false, true},
               {1, false, true, true},
               {2, true, true, true},
               {7, true, true, true}};
  for (const auto& c : cases) {
    // A fresh directory for each row, so each file holds only that row's lines.
    TempDir dir;
    std::string path = dir.file("log");
    {
      LogClient log("zuvtest");
      log.setLogType(LogClient::kFile, path.c_str());
      log.setLogLevel(c.level);
      log.logInfo("i-message");
      log.logWarning("w-message");
      log.logError("e-message");
    }
    std::string content = readFile(path);
    EXPECT_EQ(content.find("i-message") != std::string::npos, c.info) << c.level;
    EXPECT_EQ(content.find("w-message") != std::string::npos, c.warning) << c.level;
    EXPECT_EQ(content.find("e-message") != std::string::npos, c.error) << c.level;
  }
}

// A new logger starts at level 1 with the system log as its sink. Switching to a file keeps that
// level, so the information line is dropped.
TEST(LogClientTest, NewLoggerWritesWarningsButNotInformation) {
  TempDir dir;
  std::string path = dir.file("log");
  {
    LogClient log("zuvtest");
    EXPECT_EQ(log.getLogLevel(), 1u);
    EXPECT_EQ(log.getLogType(), LogClient::kSyslog);
    log.setLogType(LogClient::kFile, path.c_str());
    log.logInfo("dropped");
    log.logWarning("kept");
  }
  std::string content = readFile(path);
  EXPECT_EQ(content.find("dropped"), std::string::npos);
  EXPECT_NE(content.find("kept"), std::string::npos);
}

// The time stamp and " zuvtest:[ERROR] " take 24 + 17 = 41 characters. Both the 1500-character
// text and the 1021-character text therefore overrun a 1022-character file line and are cut.
TEST(LogClientTest, LongTextIsCutButFileLineStillEndsWithCrLf) {
  TempDir dir;
  std::string path = dir.file("log");
  std::string longText(1500, 'x');
  {
    LogClient log("zuvtest");
    log.setLogType(LogClient::kFile, path.c_str());
    log.logError("%s", longText.c_str());
    log.logError("%s", std::string(1021, 'y').c_str());
  }
  std::string content = readFile(path);
  size_t first = content.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  // CR LF sits at offsets 1020 and 1021, so the first line holds 1020 characters before it.
  EXPECT_EQ(first + 2, 1022u) << "a file line with its CR LF holds 1022 characters";
  std::string second = content.substr(first + 2);
  // A size of exactly 1022 also shows that nothing follows the second line.
  EXPECT_EQ(second.size(), 1022u);
  EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
}

TEST(LogClientTest, StdoutLineIsNotCut) {
  TempDir dir;
  std::string path = dir.file("out");
  withStdoutTo(path, [] {
    LogClient log("zuvtest");
    log.setLogType(LogClient::kStdout, nullptr);
    // Both 1500 and 1030 characters are over the 1022-character text limit, so each line carries
    // 41 + 1022 + 2 = 1065 characters, more than a file line may hold.
    log.logError("%s", std::string(1500, 'z').c_str());
    log.logError("%s", std::string(1030, 'q').c_str());
  });
  std::string content = readFile(path);
  // The message text itself is limited to 1022 characters; the line is not cut further.
  EXPECT_NE(content.find(" zuvtest:[ERROR] " + std::string(1022, 'z') + "\r\n"), std::string::npos);
  EXPECT_NE(content.find(" zuvtest:[ERROR] " + std::string(1022, 'q') + "\r\n"), std::string::npos);
}

TEST(LogClientTest, TextIsWrittenLiterally) {
  TempDir dir;
  std::string path = dir.file("log");
  {
    LogClient log("zuvtest");
    log.setLogType(LogClient::kFile, path.c_str());
    // The text is passed through %s, so its own % sequences are never formatted.
    log.logError("path %s", "/var/100%s%n%d");
    // logMessage writes its text as it stands, and the extra argument is not substituted into it.
    log.logMessage("raw %s %d", "ERROR");
  }
  std::string content = readFile(path);
  EXPECT_NE(content.find("] path /var/100%s%n%d\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("] raw %s %d\r\n"), std::string::npos) << content;
}

// Whatever a message or a request held, a text stays on its one line: control bytes are
// written as '#' and three octal digits in the file and on standard output alike.
TEST(LogClientTest, ControlBytesAreEscapedSoTheTextStaysOnItsLine) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\nb", "a#012b"},
      {"from\r\n[ERROR] forged", "from#015#012[ERROR] forged"},
      {"\x1b[31mred\x7f", "#033[31mred#177"},
      {"tab\tkept, \xc3\xa9 kept", "tab\tkept, \xc3\xa9 kept"},
      // A literal "#012" does not read as an escaped LF: its '#' is escaped itself.
      {"subject #012 and #", "subject #043012 and #043"},
  };
  // The same table runs against both sinks, so the escaping does not depend on where the line
  // goes.
  for (unsigned sink : {LogClient::kFile, LogClient::kStdout}) {
    TempDir dir;
    std::string path = dir.file("log");
    auto writeAll = [&] {
      LogClient log("zuvtest");
      log.setLogType(sink, sink == LogClient::kFile ? path.c_str() : nullptr);
      for (const Case& c : cases) log.logError("%s", c.text.c_str());
    };
    if (sink == LogClient::kStdout) {
      withStdoutTo(path, writeAll);
    } else {
      writeAll();
    }
    std::string content = readFile(path);
    for (const Case& c : cases) {
      EXPECT_NE(content.find(" zuvtest:[ERROR] " + c.written + "\r\n"), std::string::npos)
          << "sink " << sink << ": " << content;
    }
    // Counting LF bytes proves each case stayed on one line: five cases give five lines.
    size_t lines = 0;
    for (char ch : content) lines += ch == '\n';
    EXPECT_EQ(lines, std::size(cases)) << content;
  }
}

// An escape that does not fit whole at the end of a cut line is left out.
TEST(LogClientTest, CutLineEndsBeforeAnEscapeThatDoesNotFit) {
  TempDir dir;
  std::string path = dir.file("log");
  {
    LogClient log("zuvtest");
    log.setLogType(LogClient::kFile, path.c_str());
    // The text ends in an LF after 1021 'x's, far past where the line is cut. So the "#012" escape
    // may not appear in part, and the line ends with an 'x' right before CR LF.
    log.logError("%s\n", std::string(1021, 'x').c_str());
  }
  std::string content = readFile(path);
  ASSERT_EQ(content.size(), 1022u) << content;
  EXPECT_EQ(content.substr(content.size() - 3), "x\r\n");
}

// While a file is the sink, a second kFile request is ignored: "where" lands in the first file.
TEST(LogClientTest, SecondFileIsNotSelectedWhileTheFirstIsTheSink) {
  TempDir dir;
  std::string first = dir.file("first");
  std::string second = dir.file("second");
  {
    LogClient log("zuvtest");
    log.setLogType(LogClient::kFile, first.c_str());
    log.setLogType(LogClient::kFile, second.c_str());
    log.logError("where");
  }
  EXPECT_NE(readFile(first).find("where"), std::string::npos);
  // access with F_OK fails for the second path, so that file was never created.
  EXPECT_NE(access(second.c_str(), F_OK), 0) << "the second file is never opened";
}

TEST(LogClientTest, FileThatCannotBeOpenedKeepsTheSinkAndIsReported) {
  TempDir dir;
  std::string bad = dir.file("missing/dir/log");
  std::string out = dir.file("out");
  withStdoutTo(out, [&] {
    LogClient log("zuvtest");
    log.setLogType(LogClient::kStdout, nullptr);
    // Opening fails because the folders do not exist. The error goes to the sink that stays, with
    // errno 2 and its text after the path.
    log.setLogType(LogClient::kFile, bad.c_str());
    EXPECT_EQ(log.getLogType(), LogClient::kStdout);
  });
  EXPECT_NE(readFile(out).find("zuvtest:[ERROR] Could not open log file: " + bad +
                               ": 2 (No such file or directory)\r\n"),
            std::string::npos)
      << readFile(out);
}

// The log file is opened without blocking and must be a regular file or a character
// device: a FIFO (with or without a reader), a folder or a socket is refused, reported
// through the sink that stays, and remembered.
TEST(LogClientTest, OnlyARegularFileOrACharacterDeviceIsALogFile) {
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string out = dir.file("out");
  for (bool withReader : {false, true}) {
    for (const std::string& path : {fifo, dir.path()}) {
      SCOPED_TRACE(path + (withReader ? " (with a reader)" : ""));
      // The test's own reader is opened with O_NONBLOCK so that opening it does not wait for a
      // writer.
      int reader = withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      bool refused = false;
      auto begin = std::chrono::steady_clock::now();
      withStdoutTo(out, [&] {
        LogClient log("zuvtest");
        log.setLogType(LogClient::kStdout, nullptr);
        EXPECT_FALSE(log.logFileRefused());
        log.setLogType(LogClient::kFile, path.c_str());
        EXPECT_EQ(log.getLogType(), LogClient::kStdout);
        refused = log.logFileRefused();
      });
      // Two seconds bounds the whole attempt: a blocking open of a FIFO without a reader would
      // wait here.
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
      // The reader is closed only after the logger has tried the path, so the FIFO had a reader
      // throughout that attempt.
      if (reader >= 0) close(reader);
      EXPECT_TRUE(refused);
      EXPECT_NE(readFile(out).find("zuvtest:[ERROR] Could not open log file: " + path +
                                   ": not a regular file or character device\r\n"),
                std::string::npos)
          << readFile(out);
    }
  }
  // A character device is taken.
  LogClient log("zuvtest");
  // /dev/null is a character device, so it is taken as the file and no refusal is remembered.
  log.setLogType(LogClient::kFile, "/dev/null");
  EXPECT_EQ(log.getLogType(), LogClient::kFile);
  EXPECT_FALSE(log.logFileRefused());
  log.logError("into the device");
  // flush returns true once the writer has written the queued line within the bound given.
  EXPECT_TRUE(log.flush(5000));
}

TEST(LogClientTest, FailedWriteSwitchesToSystemLogForGood) {
  LogClient log("zuvtest");
  // /dev/full passes the open check as a character device, but every write to it fails with
  // ENOSPC.
  log.setLogType(LogClient::kFile, "/dev/full");
  ASSERT_EQ(log.getLogType(), LogClient::kFile);
  log.logError("lost");
  // The writer meets the failure once it writes the line.
  ASSERT_TRUE(log.flush(5000));
  EXPECT_EQ(log.getLogType(), LogClient::kSyslog);
  log.logError("to the system log");
  // The switch to the system log is lasting: a later line does not bring the file back.
  EXPECT_EQ(log.getLogType(), LogClient::kSyslog);
}

TEST(LogClientTest, UnknownTypeWritesNothing) {
  TempDir dir;
  std::string out = dir.file("out");
  withStdoutTo(out, [] {
    LogClient log("zuvtest");
    // Type 5 is none of the known sinks, so lines are dropped until a known type is set again.
    log.setLogType(5, nullptr);
    log.logError("nowhere");
    log.setLogType(LogClient::kStdout, nullptr);
    log.logError("somewhere");
  });
  std::string content = readFile(out);
  EXPECT_EQ(content.find("nowhere"), std::string::npos);
  EXPECT_NE(content.find("somewhere"), std::string::npos);
}

}  // namespace
