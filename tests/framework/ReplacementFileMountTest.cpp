// Failure paths of the message replacement that need a file system of their own:
// a read-only directory, a full disk, and a disk that gives the number of a freed file
// to the next file made (all private mounts of this test).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>

#include "framework/ReplacementFile.h"
#include "support/DaemonProcess.h"
#include "support/Ext4Disk.h"

// Shows a result in a failed expectation as its kind and error.
static void PrintTo(const ReplacementFile::Result& result, std::ostream* out) {
  *out << "{kind " << result.kind << ", error " << result.error << "}";
}

namespace {

using Result = ReplacementFile::Result;
using zuv::test::readFile;
using zuv::test::TempDir;
using zuv::test::writeFile;

TEST(ReplacementFileMountTest, ReadOnlyDirectoryLeavesTheMessage) {
  TempDir dir;
  ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m"), 0);
  std::string message = dir.file("msg");
  writeFile(message, "original");
  ASSERT_EQ(mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  {
    ReplacementFile replacement(message.c_str(), (message + "tmp").c_str());
    EXPECT_EQ(replacement.open(), -1);
    EXPECT_EQ(replacement.commit(), Result::failed(EBADF));
  }
  EXPECT_EQ(readFile(message), "original");
  umount2(dir.path().c_str(), MNT_DETACH);
}

TEST(ReplacementFileMountTest, FullDiskLeavesTheMessageAndNoTemporary) {
  TempDir dir;
  ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k"), 0);
  std::string message = dir.file("msg");
  std::string temp = message + "tmp";
  writeFile(message, "original");
  {
    FILE* read = fopen(message.c_str(), "r");
    ASSERT_NE(read, nullptr);
    ReplacementFile::Identity identity = ReplacementFile::identify(fileno(read));
    fclose(read);
    ReplacementFile replacement(message.c_str(), temp.c_str());
    replacement.expect(identity);
    ASSERT_EQ(replacement.open(), 0);
    std::string block(4096, 'b');
    // The disk fills somewhere in here, in a write or only in the flush of the commit:
    // the commit must report it either way, with its cause.
    for (int i = 0; i < 64; ++i) (void)replacement.write(block.data(), block.size());
    EXPECT_EQ(replacement.commit(), Result::failed(ENOSPC));
  }
  EXPECT_EQ(readFile(message), "original");
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  umount2(dir.path().c_str(), MNT_DETACH);
}

// A, then B (as long as the file read) renamed over the file read once it has been
// closed: B may get the freed number of a file that is no longer held, but never that of
// the file read, so it is left as it is, round after round.
TEST(ReplacementFileMountTest, TwoFilesRenamedOverTheFileReadInTurnAreLeftAlone) {
  TempDir dir;
  zuv::test::Ext4Disk disk(dir.file("disk"));
  ASSERT_EQ(disk.error(), "");
  const std::string message = dir.file("disk/msg");
  const std::string a = dir.file("disk/a");
  const std::string b = dir.file("disk/b");
  auto inode = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  int numbersBack = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // On this disk a number comes back once its file is gone.
    ASSERT_TRUE(writeFile(message, "not held"));
    ino_t freed = inode(message);
    ASSERT_TRUE(writeFile(a, "A"));
    ASSERT_EQ(rename(a.c_str(), message.c_str()), 0);
    ASSERT_TRUE(writeFile(b, "the same"));
    if (inode(b) == freed) ++numbersBack;
    ASSERT_EQ(unlink(b.c_str()), 0);

    ASSERT_TRUE(writeFile(message, "as read\n"));
    FILE* file = fopen(message.c_str(), "r");
    ASSERT_NE(file, nullptr);
    ReplacementFile::Identity read = ReplacementFile::identify(fileno(file));
    fclose(file);
    ReplacementFile replacement(message.c_str(), (message + ".qtemp").c_str());
    replacement.expect(read);
    ASSERT_EQ(replacement.open(), 0);
    ASSERT_EQ(replacement.write("new\n", 4), 0);
    ASSERT_TRUE(writeFile(a, "A"));
    ASSERT_EQ(rename(a.c_str(), message.c_str()), 0);
    ASSERT_TRUE(writeFile(b, "as rean\n"));
    ASSERT_EQ(rename(b.c_str(), message.c_str()), 0);
    EXPECT_EQ(replacement.commit(), Result::changed());
    EXPECT_EQ(readFile(message), "as rean\n");
  }
  EXPECT_GT(numbersBack, 0) << "the disk gives freed numbers back";
}

}  // namespace
