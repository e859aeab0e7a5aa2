#include "framework/ReplacementFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/DaemonProcess.h"

namespace {

using zuv::test::readFile;
using zuv::test::TempDir;
using zuv::test::writeFile;

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

TEST(ReplacementFileTest, CommitReplacesTheMessageWholeAndKeepsItsMode) {
  TempDir dir;
  std::string message = dir.file("msg");
  std::string temp = message + "tmp";
  ASSERT_TRUE(writeFile(message, "old body\n"));
  chmod(message.c_str(), 0640);
  {
    ReplacementFile replacement(message.c_str(), temp.c_str());
    ASSERT_EQ(replacement.open(), 0);
    ASSERT_NE(replacement.stream(), nullptr);
    fputs("Header: new\n", replacement.stream());
    ASSERT_EQ(replacement.write("old body\n", 9), 0);
    EXPECT_EQ(readFile(message), "old body\n") << "nothing changes before the commit";
    ASSERT_EQ(replacement.commit(), 0);
  }
  EXPECT_EQ(readFile(message), "Header: new\nold body\n");
  struct stat info;
  ASSERT_EQ(stat(message.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_FALSE(exists(temp));
}

TEST(ReplacementFileTest, ALeftoverTemporaryIsReplaced) {
  TempDir dir;
  std::string message = dir.file("msg");
  std::string temp = message + ".qtemp";
  writeFile(message, "a");
  writeFile(temp, "stale content from an earlier run");
  ReplacementFile replacement(message.c_str(), temp.c_str());
  ASSERT_EQ(replacement.open(), 0);
  replacement.write("b", 1);
  ASSERT_EQ(replacement.commit(), 0);
  EXPECT_EQ(readFile(message), "b");
}

TEST(ReplacementFileTest, ALinkAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir;
  std::string message = dir.file("msg");
  std::string temp = message + "tmp";
  std::string victim = dir.file("victim");
  writeFile(message, "message");
  writeFile(victim, "victim stays");
  ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  ReplacementFile replacement(message.c_str(), temp.c_str());
  ASSERT_EQ(replacement.open(), 0);
  replacement.write("new message", 11);
  ASSERT_EQ(replacement.commit(), 0);
  EXPECT_EQ(readFile(victim), "victim stays");
  EXPECT_EQ(readFile(message), "new message");
  // A dangling link is removed as well, and nothing appears at its target.
  std::string nowhere = dir.file("nowhere");
  ASSERT_EQ(symlink(nowhere.c_str(), temp.c_str()), 0);
  ReplacementFile second(message.c_str(), temp.c_str());
  ASSERT_EQ(second.open(), 0);
  second.discard();
  EXPECT_FALSE(exists(nowhere));
  EXPECT_FALSE(exists(temp));
}

TEST(ReplacementFileTest, FailuresLeaveTheMessageAndNoTemporary) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string message;  // path to replace
    bool makeDirectory;   // the message path is a directory: the rename fails
  } cases[] = {
      {"message missing", dir.file("gone"), false},
      {"rename refused", dir.file("adir"), true},
  };
  for (const auto& c : cases) {
    if (c.makeDirectory) mkdir(c.message.c_str(), 0755);
    std::string temp = dir.file("tempfile");
    ReplacementFile replacement(c.message.c_str(), temp.c_str());
    ASSERT_EQ(replacement.open(), 0) << c.what;
    replacement.write("content", 7);
    EXPECT_EQ(replacement.commit(), -1) << c.what;
    EXPECT_FALSE(exists(temp)) << c.what;
    struct stat info;
    EXPECT_EQ(stat(c.message.c_str(), &info) == 0, c.makeDirectory) << c.what;
    if (c.makeDirectory) {
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
    }
  }
}

TEST(ReplacementFileTest, AnUncommittedTemporaryIsRemoved) {
  TempDir dir;
  std::string message = dir.file("msg");
  std::string temp = message + "tmp";
  writeFile(message, "keep");
  {
    ReplacementFile replacement(message.c_str(), temp.c_str());
    ASSERT_EQ(replacement.open(), 0);
    replacement.write("half", 4);
    EXPECT_TRUE(exists(temp));
  }
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(readFile(message), "keep");
  ReplacementFile notOpened(message.c_str(), temp.c_str());
  EXPECT_EQ(notOpened.write("x", 1), -1);
  EXPECT_EQ(notOpened.commit(), -1);
  EXPECT_EQ(readFile(message), "keep");
}

TEST(ReplacementFileTest, TemporaryInAMissingDirectoryFailsToOpen) {
  TempDir dir;
  std::string message = dir.file("msg");
  writeFile(message, "keep");
  std::string temp = dir.file("no/such/dir/tmp");
  ReplacementFile replacement(message.c_str(), temp.c_str());
  EXPECT_EQ(replacement.open(), -1);
  EXPECT_EQ(replacement.stream(), nullptr);
  EXPECT_EQ(readFile(message), "keep");
}

}  // namespace
