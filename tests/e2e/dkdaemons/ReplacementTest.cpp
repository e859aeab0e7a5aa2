// How both daemons put the new message in place: whole or not at all, never through a
// link planted under the temporary name, with the message's permission bits, with
// a temporary name that is never shortened, only over the file that was read, and
// without a temporary left behind by a stop.
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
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

// A message file that is a FIFO, so that the test decides when the daemon may read it
// and what it reads: the daemon's first reading gets `content`; a second opening of
// the path waits for a writer. A second name of the FIFO outside the spool stays
// reachable when the path is given to another file.
class FifoMessage {
 public:
  FifoMessage(const std::string& path, const std::string& keep) : path(path), keep(keep) {
    ::unlink(path.c_str());
    made = ::mkfifo(path.c_str(), 0644) == 0 && ::link(path.c_str(), keep.c_str()) == 0;
  }
  bool ok() const { return made; }

  // Waits for the daemon to open the FIFO, then writes `content` and closes it: the
  // daemon reads `content` and then the end of the file.
  bool feed(const std::string& content) const {
    int fd = ::open(keep.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::write(fd, content.data(), content.size()) ==
                   static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written;
  }

  // Lets a reader that waits in its opening of the FIFO through to an empty file, and
  // leaves every other reader as it is. False when none waited or read.
  bool release() const {
    int fd = ::open(keep.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  // True while process `pid` holds the FIFO open.
  bool openIn(pid_t pid) const {
    struct stat fifo {};
    if (::stat(keep.c_str(), &fifo) != 0) return false;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    bool found = false;
    if (DIR* d = ::opendir(fds.c_str())) {
      while (dirent* e = ::readdir(d)) {
        struct stat target {};
        if (e->d_name[0] != '.' && ::stat((fds + "/" + e->d_name).c_str(), &target) == 0 &&
            target.st_dev == fifo.st_dev && target.st_ino == fifo.st_ino)
          found = true;
      }
      ::closedir(d);
    }
    return found;
  }

 private:
  std::string path;
  std::string keep;
  bool made = false;
};

// Polls `condition` for up to ten seconds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    ::usleep(10000);
  }
  return condition();
}

// Another file renamed over the message between the daemon's reading and its
// replacement: that file stays as it is, and the header about the message read is put
// nowhere.
TEST(SwappedMessage, AnotherFileUnderThePathIsLeftAlone) {
  ASSERT_EQ(world().error, "");
  struct Case {
    const char* what;
    bool signer;
    std::string answer;
    const char* failure;
  };
  const Case cases[] = {
      {"signer", true, "ERROR: Append signature header: Unable to open message file\r\n",
       "Append signature header: Unable to open message file"},
      {"verifier", false, "PASS: DK_STAT_NOSIG: No signature available in message\r\n",
       "Append [AUTH] header: Unable to open message file"},
  };
  for (const Case& c : cases) {
    zuv::test::TempDir dir;
    Daemon daemon(c.signer ? signerProgram() : verifierProgram(), dir.path(),
                  c.signer ? signerSettings(world().key) : "");
    ASSERT_TRUE(daemon.started()) << c.what;
    const std::string box = dir.file("spool");
    ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
    const std::string path = box + "/message.eml";
    FifoMessage fifo(path, dir.file("kept.fifo"));
    ASSERT_TRUE(fifo.ok()) << c.what;
    const std::string other = message({"From: other@example.org", "Subject: not read"},
                                      "Another message.\r\n");
    ASSERT_TRUE(zuv::test::writeFile(dir.file("other.eml"), other));

    std::atomic<bool> answered{false};
    std::string answer;
    std::thread asker([&] {
      answer = daemon.request((c.signer ? "SIGN: " : "VERI: ") + path + "\r\n", 20000);
      answered = true;
    });
    EXPECT_TRUE(fifo.feed(simpleMessage("example.com"))) << c.what;
    ASSERT_EQ(::rename(dir.file("other.eml").c_str(), path.c_str()), 0);
    // A second opening that reached the FIFO before the rename is let through.
    EXPECT_TRUE(eventually([&] { return fifo.release(), answered.load(); })) << c.what;
    asker.join();

    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(zuv::test::readFile(path), other) << c.what;
    EXPECT_EQ(zuv::test::namesIn(box), std::vector<std::string>{"message.eml"}) << c.what;
    const std::string log = daemon.log();
    EXPECT_NE(log.find("<" + path + "> Message file changed since it was read"), std::string::npos)
        << c.what;
    EXPECT_NE(log.find(std::string("<") + path + "> " + c.failure), std::string::npos) << c.what;
  }
}

// A stop while a worker copies the message into its temporary and the copy cannot end:
// the daemon ends after its shut-down wait, and the temporary goes with it.
TEST_F(Replacement, StopDuringASlowReplacementLeavesNoTemporary) {
  FifoMessage fifo(path, dir.file("kept.fifo"));
  ASSERT_TRUE(fifo.ok());
  std::string answer = "unanswered";
  std::thread asker([&] { answer = signer->request("SIGN: " + path + "\r\n", 20000); });
  ASSERT_TRUE(fifo.feed(original));
  // Once the first reading is over, a writer that stays keeps the second one (the
  // copy into the temporary) waiting for data.
  const pid_t pid = signer->process().pid();
  EXPECT_TRUE(eventually([&] { return !fifo.openIn(pid); }));
  int writer = -1;
  EXPECT_TRUE(eventually([&] {
    writer = ::open(dir.file("kept.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  })) << "the second reading has begun";
  EXPECT_TRUE(eventually([&] { return zuv::test::namesIn(box).size() == 2; })) << "the copy has begun";
  EXPECT_EQ(zuv::test::namesIn(box), (std::vector<std::string>{"message.eml", "message.emltmp"}));

  EXPECT_EQ(signer->stop(), 0);
  if (writer >= 0) ::close(writer);
  asker.join();
  EXPECT_EQ(answer, "");
  EXPECT_EQ(zuv::test::namesIn(box), std::vector<std::string>{"message.eml"});
}

}  // namespace
}  // namespace dktest
