// Failure paths of the message replacement that need a file system of their own:
// a read-only directory and a full disk (both private mounts of this test).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "framework/ReplacementFile.h"
#include "support/DaemonProcess.h"

namespace {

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
    EXPECT_EQ(replacement.commit(), -1);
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
    ReplacementFile replacement(message.c_str(), temp.c_str());
    ASSERT_EQ(replacement.open(), 0);
    std::string block(4096, 'b');
    for (int i = 0; i < 64; ++i) replacement.write(block.data(), block.size());
    EXPECT_EQ(replacement.commit(), -1);
  }
  EXPECT_EQ(readFile(message), "original");
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  umount2(dir.path().c_str(), MNT_DETACH);
}

}  // namespace
