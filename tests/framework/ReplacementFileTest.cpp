#include "framework/ReplacementFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "framework/TemporaryFiles.h"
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

TEST(ReplacementFileTest, OnlyTheFileThatWasReadIsReplaced) {
  struct Case {
    const char* what;
    bool renameOver;   // another file renamed over the message
    bool append;       // the message grew in place
  } cases[] = {
      {"unchanged", false, false},
      {"another file renamed over it", true, false},
      {"grown in place", false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string message = dir.file("msg");
    std::string temp = message + ".qtemp";
    ASSERT_TRUE(writeFile(message, "as read\n"));
    FILE* read = fopen(message.c_str(), "r");
    ASSERT_NE(read, nullptr);
    ReplacementFile::Identity identity = ReplacementFile::identify(fileno(read));
    fclose(read);
    EXPECT_TRUE(identity.known);
    ReplacementFile replacement(message.c_str(), temp.c_str());
    replacement.expect(identity);
    ASSERT_EQ(replacement.open(), 0) << c.what;
    ASSERT_EQ(replacement.write("new\n", 4), 0) << c.what;
    std::string now = "as read\n";
    if (c.renameOver) {
      now = "another message\n";
      ASSERT_TRUE(writeFile(dir.file("other"), now));
      ASSERT_EQ(rename(dir.file("other").c_str(), message.c_str()), 0);
    }
    if (c.append) {
      now += "more\n";
      ASSERT_TRUE(writeFile(message, now));
    }
    bool same = !c.renameOver && !c.append;
    FILE* again = ReplacementFile::reopen(message.c_str(), identity);
    EXPECT_EQ(again != nullptr, same) << c.what;
    if (again != nullptr) fclose(again);
    if (!same) {
      EXPECT_EQ(errno, ESTALE) << c.what;
    }
    errno = 0;
    EXPECT_EQ(replacement.commit(), same ? 0 : -1) << c.what;
    if (!same) {
      EXPECT_EQ(errno, ESTALE) << c.what;
    }
    EXPECT_EQ(readFile(message), same ? std::string("new\n") : now) << c.what;
    EXPECT_FALSE(exists(temp)) << c.what;
  }
  // What cannot be told apart from another file is never taken for the one read.
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("msg"), "x"));
  EXPECT_FALSE(ReplacementFile::identify(-1).known);
  EXPECT_EQ(ReplacementFile::reopen(dir.file("msg").c_str(), ReplacementFile::identify(-1)),
            nullptr);
}

// What the stop of a daemon does while its workers still write temporaries; in a
// child process, since it refuses every later temporary of the process.
TEST(ReplacementFileTest, AStopRemovesTheLiveTemporariesAndRefusesNewOnes) {
  TempDir dir;
  std::string message = dir.file("msg");
  ASSERT_TRUE(writeFile(message, "whole"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    auto* merge = new ReplacementFile(message.c_str(), (message + ".qtemp").c_str());
    if (merge->open() != 0 || merge->write("half", 4) != 0) failures |= 1;
    FILE* body = TemporaryFiles::create(message + ".mtemp", "w+");
    if (body == nullptr) failures |= 2;
    if (TemporaryFiles::removeAll() != 2) failures |= 4;
    errno = 0;
    if (TemporaryFiles::create(message + ".later", "w") != nullptr || errno != ECANCELED)
      failures |= 8;
    ReplacementFile late(message.c_str(), (message + "tmp").c_str());
    if (late.open() != -1) failures |= 16;
    // The worker that goes on after the stop cannot put its half-written file in place.
    if (merge->commit() != -1) failures |= 32;
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* name : {".qtemp", ".mtemp", ".later", "tmp"}) {
    EXPECT_FALSE(exists(message + name)) << name;
  }
  EXPECT_EQ(readFile(message), "whole");
}

}  // namespace
