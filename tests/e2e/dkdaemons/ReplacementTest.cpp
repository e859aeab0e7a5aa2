// How both daemons put the new message in place: whole or not at all, never through a
// link planted under the temporary name, with the message's permission bits, with
// a temporary name that is never shortened, only over the file that was read (and with
// a result only about a file still under the path), and without a temporary left behind
// by a stop.
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "DkWorld.h"
#include "support/AccessGate.h"
#include "support/Ext4Disk.h"
#include "support/TestFiles.h"

namespace dktest {
namespace {

const std::string kSigned = "PASS: Append signature header to message completed.\r\n";
const std::string kNoTemporary =
    "ERROR: Append signature header: Unable to open temporary message file\r\n";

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
  EXPECT_EQ(zuv::test::namesIn(box), std::vector<std::string>{"message.eml"});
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
  EXPECT_EQ(zuv::test::namesIn(box), std::vector<std::string>{"message.eml"});
  EXPECT_NE(signer->log().find("<" + path +
                               "> Append signature header: Unable to open temporary message file "
                               "(Read-only file system)"),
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
  // A temporary name cut at 254 characters would be a prefix of the message's own path.
  const std::string cut = (longPath + "tmp").substr(0, 254);
  ASSERT_EQ(longPath.compare(0, cut.size(), cut), 0);

  EXPECT_EQ(signer->sign(longPath), kSigned);
  EXPECT_EQ(mailDkimVerify(longPath), "pass");
  EXPECT_EQ(zuv::test::namesIn(deep), std::vector<std::string>{"message-with-a-long-name.eml"});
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

// Polls `condition` for up to ten seconds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    ::usleep(10000);
  }
  return condition();
}

const std::string kSignerGone = "ERROR: Append signature header: Unable to open message file\r\n";
const std::string kVerifierGone = "ERROR: Unable to open message file\r\n";

// Another file renamed over the message after the daemon has opened it (held at its first
// read of the message until the rename is done): that file stays as it is, the header about
// the message read is put nowhere, and no result is given for a file that is no longer
// there.
TEST(SwappedMessage, AnotherFileUnderThePathIsLeftAlone) {
  ASSERT_EQ(world().error, "");
  struct Case {
    const char* what;
    bool signer;
    const char* settings;  // of the verifier
    std::string answer;
    const char* failure;
  };
  const Case cases[] = {
      {"signer", true, "", kSignerGone, "Append signature header: Unable to open message file"},
      {"verifier", false, "", kVerifierGone, "Append [AUTH] header: Unable to open message file"},
      {"verifier without the header", false, "addAuthHeader \"no\"", kVerifierGone,
       "Unable to open message file"},
  };
  for (const Case& c : cases) {
    zuv::test::TempDir dir;
    Daemon daemon(c.signer ? signerProgram() : verifierProgram(), dir.path(),
                  c.signer ? signerSettings(world().key) : c.settings);
    ASSERT_TRUE(daemon.started()) << c.what;
    const std::string box = dir.file("spool");
    ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
    const std::string path = box + "/message.eml";
    ASSERT_TRUE(zuv::test::writeFile(path, simpleMessage("example.com"))) << c.what;
    const std::string other =
        message({"From: other@example.org", "Subject: not read"}, "Another message.\r\n");
    ASSERT_TRUE(zuv::test::writeFile(dir.file("other.eml"), other));

    std::string answer;
    bool renamed = false;
    {
      zuv::test::AccessGate gate(
          box, daemon.process().pid(),
          [&](zuv::test::AccessGate::Access access, const std::string& name) {
            if (!renamed && access == zuv::test::AccessGate::Access::kRead && name == path) {
              renamed = ::rename(dir.file("other.eml").c_str(), path.c_str()) == 0;
            }
            return true;
          });
      ASSERT_EQ(gate.error(), "") << c.what;
      answer = daemon.request((c.signer ? "SIGN: " : "VERI: ") + path + "\r\n", 20000);
    }
    EXPECT_TRUE(renamed) << c.what;

    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(zuv::test::readFile(path), other) << c.what;
    EXPECT_EQ(zuv::test::namesIn(box), std::vector<std::string>{"message.eml"}) << c.what;
    const std::string log = daemon.log();
    const std::string changed = "<" + path + "> Message file changed since it was read";
    EXPECT_NE(log.find(changed), std::string::npos) << c.what;
    // Found once, the change is recorded: the verdict is not checked against the path again.
    EXPECT_EQ(log.find(changed, log.find(changed) + 1), std::string::npos) << c.what;
    EXPECT_NE(log.find(std::string("<") + path + "> " + c.failure), std::string::npos) << c.what;
  }
}

// The same with two files renamed over the message in turn, A and then B, on a disk that
// gives the number of a freed file to the next file made: the message read is not freed
// while the daemon needs it, so B never passes for it, and it stays as it is, round after
// round. The renames come as soon as the daemon has read the message: at its close of
// the message, or at the latest when it begins its temporary (held there meanwhile).
TEST(SwappedMessage, TwoFilesRenamedOverThePathInTurnAreLeftAlone) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  zuv::test::Ext4Disk disk(dir.file("disk"));
  ASSERT_EQ(disk.error(), "");
  const std::string box = dir.file("disk/spool");
  const std::string stage = dir.file("disk/stage");
  ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(stage.c_str(), 0755), 0);
  const std::string path = box + "/message.eml";

  // A signed message, and B: as long as it, other bytes.
  const std::string original = [&] {
    const std::string signing = stage + "/signed.eml";
    EXPECT_TRUE(zuv::test::writeFile(signing, simpleMessage("example.com", "Pay Alice.\r\n")));
    EXPECT_TRUE(mailDkimSign(signing, world().key, "nofws"));
    std::string text = zuv::test::readFile(signing);
    ::unlink(signing.c_str());
    return text;
  }();
  std::string swapped = original;
  swapped.replace(swapped.find("Pay Alice."), 10, "Pay Mallo.");
  ASSERT_EQ(swapped.size(), original.size());

  struct Case {
    const char* what;
    bool signer;
    std::string answer;
  };
  const Case cases[] = {{"signer", true, kSignerGone}, {"verifier", false, kVerifierGone}};
  for (const Case& c : cases) {
    zuv::test::TempDir home;
    Daemon daemon(c.signer ? signerProgram() : verifierProgram(), home.path(),
                  c.signer ? signerSettings(world().key) : "");
    ASSERT_TRUE(daemon.started()) << c.what;
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      ASSERT_TRUE(zuv::test::writeFile(path, original));
      ASSERT_TRUE(zuv::test::writeFile(stage + "/A", "A"));
      bool swappedIn = false;
      auto swap = [&] {
        swappedIn = ::rename((stage + "/A").c_str(), path.c_str()) == 0 &&
                    zuv::test::writeFile(stage + "/B", swapped) &&
                    ::rename((stage + "/B").c_str(), path.c_str()) == 0;
      };
      std::string answer;
      {
        bool done = false;
        zuv::test::AccessGate gate(
            box, daemon.process().pid(),
            [&](zuv::test::AccessGate::Access access, const std::string& name) {
              bool read = access == zuv::test::AccessGate::Access::kClose && name == path;
              bool next = access == zuv::test::AccessGate::Access::kOpen && name != path;
              if (!done && (read || next)) {
                done = true;
                swap();
              }
              return true;
            });
        ASSERT_EQ(gate.error(), "");
        answer = daemon.request((c.signer ? "SIGN: " : "VERI: ") + path + "\r\n", 20000);
      }
      EXPECT_TRUE(swappedIn);
      EXPECT_EQ(zuv::test::readFile(path), swapped);
      EXPECT_EQ(answer, c.answer);
      EXPECT_EQ(zuv::test::namesIn(box), std::vector<std::string>{"message.eml"});
    }
  }
}

// A stop while a worker copies the message into its temporary and the copy cannot end
// (its reading of the message is held): the daemon ends after its shut-down wait, and
// the temporary goes with it.
TEST_F(Replacement, StopDuringASlowReplacementLeavesNoTemporary) {
  std::atomic<bool> holding{false};
  zuv::test::AccessGate gate(box, signer->process().pid(),
                             [&](zuv::test::AccessGate::Access access, const std::string& name) {
                               struct stat temporary {};
                               if (access != zuv::test::AccessGate::Access::kRead || name != path ||
                                   ::lstat((path + "tmp").c_str(), &temporary) != 0) {
                                 return true;
                               }
                               holding = true;
                               return false;
                             });
  ASSERT_EQ(gate.error(), "");
  std::string answer = "unanswered";
  std::thread asker([&] { answer = signer->request("SIGN: " + path + "\r\n", 20000); });
  EXPECT_TRUE(eventually([&] { return holding.load(); })) << "the copy has begun";
  EXPECT_EQ(zuv::test::namesIn(box), (std::vector<std::string>{"message.eml", "message.emltmp"}));

  EXPECT_EQ(signer->stop(), 0);
  asker.join();
  EXPECT_EQ(answer, "");
  EXPECT_EQ(zuv::test::namesIn(box), std::vector<std::string>{"message.eml"});
}

}  // namespace
}  // namespace dktest
