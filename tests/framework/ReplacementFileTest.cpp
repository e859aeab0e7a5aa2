#include "framework/ReplacementFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "framework/TemporaryFiles.h"
#include "support/CopyHold.h"
#include "support/DaemonProcess.h"

// Shows a result in a failed expectation as its kind and error.
static void PrintTo(const ReplacementFile::Result& result, std::ostream* out) {
  *out << "{kind " << result.kind << ", error " << result.error << "}";
}

namespace {

using Result = ReplacementFile::Result;
using zuv::test::readFile;
using zuv::test::TempDir;
using zuv::test::writeFile;

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

unsigned modeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The file at `path` as it is read: opened, identified and closed again.
ReplacementFile::Identity readAndClose(const std::string& path) {
  FILE* read = fopen(path.c_str(), "r");
  if (read == nullptr) return ReplacementFile::Identity();
  ReplacementFile::Identity identity = ReplacementFile::identify(fileno(read));
  fclose(read);
  return identity;
}

TEST(ReplacementFileTest, CommitReplacesTheMessageWholeAndKeepsItsMode) {
  TempDir dir;
  std::string message = dir.file("msg");
  std::string temp = message + "tmp";
  ASSERT_TRUE(writeFile(message, "old body\n"));
  chmod(message.c_str(), 0640);
  {
    ReplacementFile::Identity read = readAndClose(message);
    ReplacementFile replacement(message.c_str(), temp.c_str());
    replacement.expect(read);
    ASSERT_EQ(replacement.open(), 0);
    ASSERT_NE(replacement.stream(), nullptr);
    fputs("Header: new\n", replacement.stream());
    ASSERT_EQ(replacement.write("old body\n", 9), 0);
    EXPECT_EQ(readFile(message), "old body\n") << "nothing changes before the commit";
    ASSERT_EQ(replacement.commit(), Result::done());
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
  ReplacementFile::Identity read = readAndClose(message);
  ReplacementFile replacement(message.c_str(), temp.c_str());
  replacement.expect(read);
  ASSERT_EQ(replacement.open(), 0);
  ASSERT_EQ(replacement.write("b", 1), 0);
  ASSERT_EQ(replacement.commit(), Result::done());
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
  ReplacementFile::Identity read = readAndClose(message);
  ReplacementFile replacement(message.c_str(), temp.c_str());
  replacement.expect(read);
  ASSERT_EQ(replacement.open(), 0);
  ASSERT_EQ(replacement.write("new message", 11), 0);
  ASSERT_EQ(replacement.commit(), Result::done());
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
  std::string setUid = dir.file("setuid");
  ASSERT_TRUE(writeFile(setUid, "set-uid program", 04755));
  struct Case {
    const char* what;
    std::string message;  // path to replace
    bool makeDirectory;   // the message path is a directory: the rename fails
    bool tied;            // tied to the file read (gone again before the commit unless a
                          // directory)
    Result result;
  } cases[] = {
      // A path that names nothing by now no longer names the file read.
      {"message missing", dir.file("gone"), false, true, Result::changed()},
      {"rename refused", dir.file("adir"), true, true, Result::failed(EISDIR)},
      // Without a file read there is no mode to give, nor a file to replace: a link to a
      // set-uid program put under the path gives neither.
      {"not tied to a file read", dir.file("link"), false, false, Result::failed(EINVAL)},
  };
  ASSERT_EQ(symlink(setUid.c_str(), dir.file("link").c_str()), 0);
  for (const auto& c : cases) {
    if (c.makeDirectory) mkdir(c.message.c_str(), 0755);
    ReplacementFile::Identity read;
    if (c.tied && c.makeDirectory) read = readAndClose(c.message);
    if (c.tied && !c.makeDirectory) {
      writeFile(c.message, "read");
      read = readAndClose(c.message);
      unlink(c.message.c_str());
    }
    std::string temp = dir.file("tempfile");
    ReplacementFile replacement(c.message.c_str(), temp.c_str());
    if (c.tied) replacement.expect(read);
    ASSERT_EQ(replacement.open(), 0) << c.what;
    ASSERT_EQ(replacement.write("content", 7), 0) << c.what;
    EXPECT_EQ(replacement.commit(), c.result) << c.what;
    EXPECT_FALSE(exists(temp)) << c.what;
    struct stat info;
    EXPECT_EQ(stat(c.message.c_str(), &info) == 0, c.makeDirectory || !c.tied) << c.what;
    if (c.makeDirectory) {
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.what;
    }
  }
  struct stat link;
  ASSERT_EQ(lstat(dir.file("link").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile(setUid), "set-uid program");
  EXPECT_EQ(modeOf(setUid), 04755u);
}

TEST(ReplacementFileTest, AnUncommittedTemporaryIsRemoved) {
  TempDir dir;
  std::string message = dir.file("msg");
  std::string temp = message + "tmp";
  writeFile(message, "keep");
  {
    ReplacementFile replacement(message.c_str(), temp.c_str());
    ASSERT_EQ(replacement.open(), 0);
    ASSERT_EQ(replacement.write("half", 4), 0);
    EXPECT_TRUE(exists(temp));
  }
  EXPECT_FALSE(exists(temp));
  EXPECT_EQ(readFile(message), "keep");
  ReplacementFile notOpened(message.c_str(), temp.c_str());
  EXPECT_EQ(notOpened.write("x", 1), -1);
  EXPECT_EQ(notOpened.commit(), Result::failed(EBADF));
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
  enum Change { kNone, kRenameOver, kAppend, kLinkToRead, kLinkToSetUid };
  struct Case {
    const char* what;
    Change change;
  } cases[] = {
      {"unchanged", kNone},
      {"another file renamed over it", kRenameOver},
      {"grown in place", kAppend},
      // The path itself names a link now, even one to the very file read.
      {"the file read moved away, a link to it in its place", kLinkToRead},
      {"a link to a set-uid program in its place", kLinkToSetUid},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string message = dir.file("msg");
    std::string temp = message + ".qtemp";
    ASSERT_TRUE(writeFile(message, "as read\n", 0600));
    ReplacementFile::Identity identity = readAndClose(message);
    EXPECT_TRUE(identity.known());
    ReplacementFile replacement(message.c_str(), temp.c_str());
    replacement.expect(identity);
    ASSERT_EQ(replacement.open(), 0) << c.what;
    ASSERT_EQ(replacement.write("new\n", 4), 0) << c.what;
    std::string now = "as read\n";
    std::string target;  // what a link put under the path points at
    if (c.change == kRenameOver) {
      now = "another message\n";
      ASSERT_TRUE(writeFile(dir.file("other"), now, 0600));
      ASSERT_EQ(rename(dir.file("other").c_str(), message.c_str()), 0);
    }
    if (c.change == kAppend) {
      now += "more\n";
      ASSERT_TRUE(writeFile(message, now, 0600));
    }
    if (c.change == kLinkToRead) {
      target = dir.file("moved");
      ASSERT_EQ(rename(message.c_str(), target.c_str()), 0);
    }
    if (c.change == kLinkToSetUid) {
      target = dir.file("setuid");
      now = "set-uid program";
      ASSERT_TRUE(writeFile(target, now, 04755));
      ASSERT_EQ(unlink(message.c_str()), 0);
    }
    if (!target.empty()) {
      ASSERT_EQ(symlink(target.c_str(), message.c_str()), 0);
    }
    bool same = c.change == kNone;
    const Result expected = same ? Result::done() : Result::changed();
    EXPECT_EQ(identity.check(message), expected) << c.what;
    EXPECT_EQ(replacement.commit(), expected) << c.what;
    EXPECT_EQ(readFile(message), same ? std::string("new\n") : now) << c.what;
    EXPECT_EQ(modeOf(message), target.empty() ? 0600u : 0777u) << c.what;
    if (!target.empty()) {
      EXPECT_EQ(modeOf(target), c.change == kLinkToSetUid ? 04755u : 0600u) << c.what;
    }
    EXPECT_FALSE(exists(temp)) << c.what;
  }
  // What cannot be told apart from another file is never taken for the one read.
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("msg"), "x"));
  EXPECT_FALSE(ReplacementFile::identify(-1).known());
  EXPECT_EQ(ReplacementFile::identify(-1).check(dir.file("msg")), Result::changed());
}

// The copy is of the file read, through its own descriptor and as long as it was when it
// was read: bytes written to it since are not copied, another file under its path is not
// read, and bytes it has lost since end the copy as a change, not as a shorter message.
TEST(ReplacementFileTest, TheCopyIsOfTheFileReadAsLongAsItWasThen) {
  enum Change { kNone, kGrown, kRenamedOver, kCut, kNotKnown, kDirectory, kNotOpened };
  struct Case {
    const char* what;
    Change change;
    off_t length;  // of the copy; -1: the size of the file when it was read
    Result copied;
    std::string written;  // what the temporary holds after the header "H\n"
    Result committed;     // after a copy that is done
  } cases[] = {
      {"in pieces smaller than the file", kNone, -1, Result::done(), "0123456789", Result::done()},
      {"the first bytes only", kNone, 4, Result::done(), "0123", Result::done()},
      {"nothing", kNone, 0, Result::done(), "", Result::done()},
      {"grown since it was read", kGrown, -1, Result::done(), "0123456789", Result::changed()},
      {"another file renamed over it", kRenamedOver, -1, Result::done(), "0123456789",
       Result::changed()},
      // What it read before it found the file cut stays in the temporary, never in place.
      {"cut since it was read", kCut, -1, Result::changed(), "01234", {}},
      {"more than it had when it was read", kNone, 11, Result::changed(), "0123456789", {}},
      {"no file read", kNotKnown, 0, Result::changed(), "", {}},
      {"a folder held, which cannot be read", kDirectory, 1, Result::readFailed(EISDIR), "", {}},
      {"no temporary to write to", kNotOpened, -1, Result::failed(EBADF), "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string message = dir.file("msg");
    const std::string temp = message + "tmp";
    std::string now = "0123456789";
    ASSERT_TRUE(writeFile(message, now));
    ReplacementFile::Identity read;
    if (c.change == kDirectory) {
      read = readAndClose(dir.path());
      ASSERT_GT(read.knownSize(), 0);
    } else if (c.change != kNotKnown) {
      read = readAndClose(message);
    }
    if (c.change == kGrown) {
      now += " and more";
      ASSERT_TRUE(writeFile(message, now));
    }
    if (c.change == kRenamedOver) {
      now = "another message";
      ASSERT_TRUE(writeFile(dir.file("other"), now));
      ASSERT_EQ(rename(dir.file("other").c_str(), message.c_str()), 0);
    }
    if (c.change == kCut) {
      now = "01234";
      ASSERT_EQ(truncate(message.c_str(), 5), 0);
    }
    ReplacementFile replacement(message.c_str(), temp.c_str());
    replacement.expect(read);
    if (c.change != kNotOpened) {
      ASSERT_EQ(replacement.open(), 0);
      ASSERT_EQ(replacement.write("H\n", 2), 0);
    }
    EXPECT_EQ(replacement.copy(read, c.length < 0 ? read.knownSize() : c.length, 3), c.copied);
    if (replacement.stream() != nullptr) {
      ASSERT_EQ(fflush(replacement.stream()), 0);
      EXPECT_EQ(readFile(temp), "H\n" + (c.copied.isDone() || c.change == kCut ? c.written : ""));
    }
    if (c.copied.isDone()) {
      // Only a file unchanged since it was read is replaced.
      EXPECT_EQ(replacement.commit(), c.committed);
    } else {
      replacement.discard();
    }
    const bool replaced = c.copied.isDone() && c.committed.isDone();
    EXPECT_EQ(readFile(message), replaced ? "H\n" + c.written : now);
    EXPECT_FALSE(exists(temp));
  }
}

// The file read is held for as long as its identity is: the path can be checked against
// it and it can be read again after it has been closed, renamed away and removed, and
// no other file takes its place in the check.
TEST(ReplacementFileTest, TheFileReadIsHeldUntilItsIdentityEnds) {
  TempDir dir;
  std::string message = dir.file("msg");
  ASSERT_TRUE(writeFile(message, "as read\n"));
  ReplacementFile::Identity identity = readAndClose(message);
  ReplacementFile::Identity moved = std::move(identity);
  EXPECT_FALSE(identity.known());
  ASSERT_TRUE(moved.known());
  EXPECT_EQ(moved.check(message), Result::done());
  ASSERT_EQ(unlink(message.c_str()), 0);
  // A path that names nothing is told apart from one that names another file.
  EXPECT_EQ(moved.check(message), Result::failed(ENOENT));
  ASSERT_TRUE(writeFile(message, "new one\n"));
  EXPECT_EQ(moved.check(message), Result::changed());
  char buffer[16] = {};
  EXPECT_EQ(moved.readAt(buffer, sizeof buffer, 3), 5);
  EXPECT_EQ(std::string(buffer), "read\n");
  EXPECT_EQ(moved.readAt(buffer, sizeof buffer, 8), 0);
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
    ReplacementFile::Identity read = readAndClose(message);
    auto* merge = new ReplacementFile(message.c_str(), (message + ".qtemp").c_str());
    merge->expect(read);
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
    if (merge->commit().isDone()) failures |= 32;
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

// A file named by its folder, held open, and its name there: every step after the folder
// was opened works in that folder, whatever its path names by then. The temporary is made
// and removed there, never through a link at its name, and only the file read, and only
// the temporary written, are renamed.
TEST(ReplacementFileTest, InAHeldFolderEveryStepStaysInThatFolder) {
  TempDir dir;
  const std::string folder = dir.file("walked");
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(elsewhere + "/msg", "not this one\n", 0600));
  enum Change { kNone, kFolderSwapped, kLinkAtTemporary, kTemporaryReplaced, kFileReplaced };
  struct Case {
    const char* what;
    Change change;
    bool committed;
  } cases[] = {
      {"nothing changes", kNone, true},
      {"the folder's path names a link elsewhere", kFolderSwapped, true},
      {"a link stood at the temporary's name", kLinkAtTemporary, true},
      {"another file put under the temporary's name", kTemporaryReplaced, false},
      {"another file put under the file's name", kFileReplaced, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile(folder + "/msg", "as read\n", 0640));
    int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    int fd = openat(held, "msg", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReplacementFile::Identity read = ReplacementFile::identify(fd);
    close(fd);
    EXPECT_EQ(read.check(held, "msg"), Result::done());
    if (c.change == kLinkAtTemporary) {
      ASSERT_EQ(symlink((elsewhere + "/msg").c_str(), (folder + "/msg.new").c_str()), 0);
    }
    {
      ReplacementFile replacement(held, "msg", "msg.new");
      close(held);  // the replacement holds a folder descriptor of its own
      replacement.expect(read);
      if (c.change == kFolderSwapped) {
        ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
      }
      ASSERT_EQ(replacement.open(), 0);
      ASSERT_EQ(replacement.write("new\n", 4), 0);
      if (c.change == kTemporaryReplaced) {
        ASSERT_TRUE(writeFile(folder + "/other", "someone else's\n", 0600));
        ASSERT_EQ(rename((folder + "/other").c_str(), (folder + "/msg.new").c_str()), 0);
      }
      if (c.change == kFileReplaced) {
        ASSERT_TRUE(writeFile(folder + "/other", "someone else's\n", 0600));
        ASSERT_EQ(rename((folder + "/other").c_str(), (folder + "/msg").c_str()), 0);
      }
      EXPECT_EQ(replacement.commit(), c.committed ? Result::done() : Result::changed());
    }
    if (c.change == kFolderSwapped) {
      ASSERT_EQ(unlink(folder.c_str()), 0);
      ASSERT_EQ(rename((folder + ".away").c_str(), folder.c_str()), 0);
    }
    EXPECT_EQ(
        readFile(folder + "/msg"),
        c.committed ? "new\n" : (c.change == kFileReplaced ? "someone else's\n" : "as read\n"));
    if (c.committed) {
      EXPECT_EQ(modeOf(folder + "/msg"), 0640u);
    }
    // What was put under the temporary's name is left; the temporary made is gone.
    EXPECT_EQ(readFile(folder + "/msg.new"),
              c.change == kTemporaryReplaced ? "someone else's\n" : "");
    EXPECT_EQ(exists(folder + "/msg.new"), c.change == kTemporaryReplaced);
    unlink((folder + "/msg.new").c_str());
    EXPECT_EQ(readFile(elsewhere + "/msg"), "not this one\n");
    EXPECT_EQ(modeOf(elsewhere + "/msg"), 0600u);
    EXPECT_FALSE(exists(elsewhere + "/msg.new"));
  }
}

// An uncommitted temporary is removed from the held folder, also after the folder has
// been renamed; a folder that is not open creates nothing.
TEST(ReplacementFileTest, InAHeldFolderAnUncommittedTemporaryIsRemoved) {
  TempDir dir;
  const std::string folder = dir.file("walked");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(folder + "/msg", "keep"));
  int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  {
    ReplacementFile replacement(held, "msg", "msg.new");
    ASSERT_EQ(replacement.open(), 0);
    ASSERT_EQ(replacement.write("half", 4), 0);
    EXPECT_TRUE(exists(folder + "/msg.new"));
    ASSERT_EQ(rename(folder.c_str(), (folder + ".moved").c_str()), 0);
  }
  close(held);
  EXPECT_FALSE(exists(folder + ".moved/msg.new"));
  EXPECT_EQ(readFile(folder + ".moved/msg"), "keep");
  ReplacementFile none(-1, "msg", "msg.new");
  errno = 0;
  EXPECT_EQ(none.open(), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

// Two replacements of one message at once (two requests on one file): the second cannot
// take the temporary that the first writes, neither in this process nor in another, so
// the message ends up as the first one wrote it. A temporary left by a process that ended
// is replaced.
TEST(ReplacementFileTest, ATemporaryInUseIsNeverTakenByAnotherReplacement) {
  TempDir dir;
  std::string message = dir.file("msg");
  std::string temp = message + "tmp";
  ASSERT_TRUE(writeFile(message, "old"));
  ReplacementFile::Identity firstRead = readAndClose(message);
  ReplacementFile::Identity secondRead = readAndClose(message);
  {
    ReplacementFile first(message.c_str(), temp.c_str());
    first.expect(firstRead);
    ASSERT_EQ(first.open(), 0);
    ASSERT_EQ(first.write("first", 5), 0);
    ReplacementFile second(message.c_str(), temp.c_str());
    second.expect(secondRead);
    errno = 0;
    EXPECT_EQ(second.open(), -1);
    EXPECT_EQ(errno, EBUSY);
    second.discard();
    ASSERT_EQ(first.commit(), Result::done());
  }
  EXPECT_EQ(readFile(message), "first");
  EXPECT_FALSE(exists(temp));

  // Another process holds the temporary, then ends without removing it.
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = TemporaryFiles::createLocked(AT_FDCWD, temp);
    char byte = fd >= 0 ? 'y' : 'n';
    if (::write(fromChild[1], &byte, 1) != 1) _exit(2);
    if (::read(toChild[0], &byte, 1) != 1) _exit(3);
    _exit(fd >= 0 ? 0 : 1);  // the temporary stays behind, unlocked once this ends
  }
  char byte = 0;
  ASSERT_EQ(::read(fromChild[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  ReplacementFile::Identity read = readAndClose(message);
  ReplacementFile busy(message.c_str(), temp.c_str());
  busy.expect(read);
  errno = 0;
  EXPECT_EQ(busy.open(), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(exists(temp)) << "the other process's temporary stays";
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  ReplacementFile after(message.c_str(), temp.c_str());
  after.expect(read);
  ASSERT_EQ(after.open(), 0) << "a leftover of a process that ended is replaced";
  ASSERT_EQ(after.write("second", 6), 0);
  ASSERT_EQ(after.commit(), Result::done());
  EXPECT_EQ(readFile(message), "second");
}

// Another file put under the temporary's name by a process that does not ask for its lock
// is not renamed over the message, whether the message is named by its path or in a held
// folder.
TEST(ReplacementFileTest, OnlyTheTemporaryWrittenIsRenamedOverTheMessage) {
  TempDir dir;
  std::string message = dir.file("msg");
  std::string temp = message + "tmp";
  ASSERT_TRUE(writeFile(message, "old"));
  ReplacementFile::Identity read = readAndClose(message);
  ReplacementFile replacement(message.c_str(), temp.c_str());
  replacement.expect(read);
  ASSERT_EQ(replacement.open(), 0);
  ASSERT_EQ(replacement.write("ours", 4), 0);
  ASSERT_TRUE(writeFile(dir.file("other"), "other"));
  ASSERT_EQ(rename(dir.file("other").c_str(), temp.c_str()), 0);
  EXPECT_EQ(replacement.commit(), Result::changed());
  EXPECT_EQ(readFile(message), "old");
  EXPECT_EQ(readFile(temp), "other");
}

// A change of the file read in place, at the same size, after it was identified: the
// path names the same file of the same size, and it is a changed file all the same.
TEST(ReplacementFileTest, ARewriteInPlaceAtTheSameSizeIsAChange) {
  TempDir dir;
  std::string message = dir.file("msg");
  ASSERT_TRUE(writeFile(message, "Pay Alice.\n"));
  ReplacementFile::Identity read = readAndClose(message);
  ASSERT_EQ(read.check(message), Result::done());
  // The rewrite comes after the clock that stamps files has passed the file's times, so
  // that even a file system with coarse time stamps gives it new ones.
  ASSERT_EQ(zuv::test::rewriteInPlace(message, "Pay Mallo.\n"), "");
  EXPECT_EQ(read.check(message), Result::changed());

  ReplacementFile replacement(message.c_str(), (message + "tmp").c_str());
  replacement.expect(read);
  ASSERT_EQ(replacement.open(), 0);
  ASSERT_EQ(replacement.write("signed\n", 7), 0);
  EXPECT_EQ(replacement.commit(), Result::changed());
  EXPECT_EQ(readFile(message), "Pay Mallo.\n");
}

// The replaced file has the permission bits of the message, and no set-user-id,
// set-group-id or sticky bit: its owner is now the account that replaced it.
TEST(ReplacementFileTest, TheReplacementKeepsThePermissionBitsOnly) {
  TempDir dir;
  std::string message = dir.file("msg");
  for (unsigned mode : {04755u, 02750u, 06711u, 01644u}) {
    ASSERT_TRUE(writeFile(message, "old", mode));
    ASSERT_EQ(chmod(message.c_str(), mode), 0);
    ASSERT_EQ(modeOf(message), mode);
    ReplacementFile::Identity read = readAndClose(message);
    ReplacementFile replacement(message.c_str(), (message + "tmp").c_str());
    replacement.expect(read);
    ASSERT_EQ(replacement.open(), 0);
    ASSERT_EQ(replacement.write("new", 3), 0);
    ASSERT_EQ(replacement.commit(), Result::done());
    EXPECT_EQ(modeOf(message), mode & 0777) << std::oct << mode;
    EXPECT_EQ(readFile(message), "new");
  }
}
