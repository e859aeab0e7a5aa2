// How both daemons put the new message in place: whole or not at all, never through a
// link planted under the temporary name, with the message's permission bits, and with
// a temporary name that is never shortened.
#include <algorithm>
#include <dirent.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "DkWorld.h"

namespace dktest {
namespace {

const std::string kSigned = "PASS: Append signature header to message completed.\r\n";
const std::string kNoTemporary =
    "ERROR: Append signature header: Unable to open temporary message file\r\n";

// The names in `dir`, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world().error, "");
    signer.reset(new Daemon(signerProgram(), dir.path(), signerSettings(world().key)));
    ASSERT_TRUE(signer->started());
    box = dir.file("spool");
    ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
    path = box + "/message.eml";
    ASSERT_TRUE(zuv::test::writeFile(path, original));
  }

  zuv::test::TempDir dir;
  std::unique_ptr<Daemon> signer;
  std::string box;
  std::string path;
  const std::string original = simpleMessage("example.com");
};

TEST_F(Replacement, LinkAtTheTemporaryNameIsNeverFollowed) {
  const std::string victim = dir.file("victim.txt");
  ASSERT_TRUE(zuv::test::writeFile(victim, "precious\n"));
  ASSERT_EQ(::symlink(victim.c_str(), (path + "tmp").c_str()), 0);

  EXPECT_EQ(signer->sign(path), kSigned);
  EXPECT_EQ(zuv::test::readFile(victim), "precious\n");
  EXPECT_EQ(mailDkimVerify(path), "pass");
  EXPECT_EQ(namesIn(box), std::vector<std::string>{"message.eml"});
}

TEST_F(Replacement, SignedMessageKeepsItsPermissionBits) {
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(signer->sign(path), kSigned);
  EXPECT_EQ(modeOf(path), 0640u);
}

TEST_F(Replacement, DirectoryAtTheTemporaryNameStopsTheRequest) {
  const std::string blocker = path + "tmp";
  ASSERT_EQ(::mkdir(blocker.c_str(), 0755), 0);
  ASSERT_TRUE(zuv::test::writeFile(blocker + "/inside", "x"));

  EXPECT_EQ(signer->sign(path), kNoTemporary);
  EXPECT_EQ(zuv::test::readFile(path), original);
  EXPECT_EQ(zuv::test::readFile(blocker + "/inside"), "x");
}

TEST_F(Replacement, ReadOnlyDirectoryLeavesTheMessageAsItWas) {
  ASSERT_EQ(::mount(box.c_str(), box.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, box.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_EQ(signer->sign(path), kNoTemporary);
  ::umount2(box.c_str(), MNT_DETACH);
  EXPECT_EQ(zuv::test::readFile(path), original);
  EXPECT_EQ(namesIn(box), std::vector<std::string>{"message.eml"});
  EXPECT_NE(signer->log().find("<" + path +
                               "> Append signature header: Unable to open temporary message file"),
            std::string::npos);
}

// A path whose temporary name passes 254 characters: the name is used whole.
TEST_F(Replacement, LongPathKeepsItsWholeTemporaryName) {
  std::string deep = box;
  while (deep.size() < 300) {
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  const std::string longPath = deep + "/message-with-a-long-name.eml";
  ASSERT_TRUE(zuv::test::writeFile(longPath, original));
  // What a temporary name cut at 254 characters would have hit.
  const std::string cut = (longPath + "tmp").substr(0, 254);
  ASSERT_EQ(longPath.compare(0, cut.size(), cut), 0);

  EXPECT_EQ(signer->sign(longPath), kSigned);
  EXPECT_EQ(mailDkimVerify(longPath), "pass");
  EXPECT_EQ(namesIn(deep), std::vector<std::string>{"message-with-a-long-name.eml"});
}

TEST(VerifierReplacement, ResultHeaderKeepsPermissionBitsAndIgnoresPlantedLinks) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(), "");
  ASSERT_TRUE(verifier.started());
  const std::string path = dir.file("incoming.eml");
  ASSERT_TRUE(zuv::test::writeFile(path, simpleMessage("example.com")));
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const std::string victim = dir.file("victim.txt");
  ASSERT_TRUE(zuv::test::writeFile(victim, "precious\n"));
  ASSERT_EQ(::symlink(victim.c_str(), (path + "tmp").c_str()), 0);

  EXPECT_EQ(verifier.verify(path), "PASS: DK_STAT_NOSIG: No signature available in message\r\n");
  EXPECT_EQ(zuv::test::readFile(path).rfind("Authentication-Results: ", 0), 0u);
  EXPECT_EQ(modeOf(path), 0604u);
  EXPECT_EQ(zuv::test::readFile(victim), "precious\n");
  struct stat st {};
  EXPECT_NE(::lstat((path + "tmp").c_str(), &st), 0);
}

}  // namespace
}  // namespace dktest
