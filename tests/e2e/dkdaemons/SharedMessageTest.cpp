// Two requests on one message file at once (a retry after the read timeout, SIGN and VERI
// of one file, two daemons): the first is held while it copies the message into its
// temporary, the second comes meanwhile. The second never takes the first one's temporary
// and gets the error answer; the first puts its copy in place whole; every answer agrees
// with the file as it is when the answer is given. And a message rewritten in place at the
// same size while it is copied is answered as a changed file and left as rewritten.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DkWorld.h"
#include "support/AccessGate.h"
#include "support/CopyHold.h"
#include "support/TestFiles.h"

namespace dktest {
namespace {

using zuv::test::AccessGate;
using zuv::test::Asker;
using zuv::test::CopyHold;
using zuv::test::within;

const std::string kSigned = "PASS: Append signature header to message completed.\r\n";
const std::string kNoSignature = "PASS: DK_STAT_NOSIG: No signature available in message\r\n";
const std::string kSignerBusy =
    "ERROR: Append signature header: Unable to open temporary message file\r\n";
const std::string kVerifierBusy =
    "ERROR: Append [AUTH] header: Unable to open temporary message file\r\n";

// A message large enough that a copy of it takes many reads.
std::string largeMessage() {
  std::string body;
  for (int i = 0; body.size() < 512 * 1024; ++i) {
    body += "Line " + std::to_string(i) + " of a long message, with some text on it.\r\n";
  }
  return simpleMessage("example.com", body);
}

// A folder "spool" in a temporary directory of its own, with one message file in it.
struct Spool {
  explicit Spool(const std::string& content)
      : box(dir.file("spool")),
        path(box + "/message.eml"),
        ok(::mkdir(box.c_str(), 0755) == 0 && zuv::test::writeFile(path, content)) {}

  zuv::test::TempDir dir;
  const std::string box;
  const std::string path;
  const bool ok;
};

// Whether the file at `path` holds `expected`; on a difference, their sizes (the texts are
// too long to print).
::testing::AssertionResult holds(const std::string& path, const std::string& expected) {
  const std::string file = zuv::test::readFile(path);
  if (file == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " holds " << file.size() << " bytes, not the "
                                       << expected.size() << " expected";
}

// Whether `file` is what an answer of a request on `original` says: signed (a signature
// header in front of the message, which Mail::DKIM verifies), or with a result header in
// front of it.
void expectAnswered(const std::string& answer, bool signer, const std::string& path,
                    const std::string& original, const std::string& what) {
  const std::string file = zuv::test::readFile(path);
  ASSERT_GE(file.size(), original.size()) << what;
  EXPECT_TRUE(file.compare(file.size() - original.size(), original.size(), original) == 0)
      << what << ": the message is not whole behind its new header";
  const std::string added = file.substr(0, file.size() - original.size());
  if (signer) {
    EXPECT_EQ(answer, kSigned) << what;
    EXPECT_EQ(added.rfind("DomainKey-Signature: ", 0), 0u) << what;
    EXPECT_EQ(added.find("DomainKey-Signature: ", 1), std::string::npos) << what;
    EXPECT_EQ(mailDkimVerify(path), "pass") << what;
  } else {
    EXPECT_EQ(answer, kNoSignature) << what;
    EXPECT_EQ(added.rfind("Authentication-Results: ", 0), 0u) << what;
    EXPECT_EQ(added.find("Authentication-Results: ", 1), std::string::npos) << what;
  }
}

TEST(SharedMessage, TwoRequestsOnOneFileAtOnceNeverContradictIt) {
  ASSERT_EQ(world().error, "");
  struct Case {
    const char* what;
    bool firstSigns;
    bool secondSigns;
  };
  const Case cases[] = {
      {"SIGN, then SIGN", true, true},
      {"SIGN, then VERI", true, false},
      {"VERI, then SIGN", false, true},
      {"VERI, then VERI", false, false},
  };
  const std::string original = largeMessage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spool spool(original);
    ASSERT_TRUE(spool.ok);
    const std::string& path = spool.path;
    auto start = [&](bool signer, const std::string& name) {
      const std::string home = spool.dir.file(name);
      EXPECT_EQ(::mkdir(home.c_str(), 0755), 0);
      return std::make_unique<Daemon>(signer ? signerProgram() : verifierProgram(), home,
                                      signer ? signerSettings(world().key) : "");
    };
    std::unique_ptr<Daemon> first = start(c.firstSigns, "first");
    std::unique_ptr<Daemon> second = start(c.secondSigns, "second");
    ASSERT_TRUE(first->started() && second->started());
    auto line = [&](bool signer) { return (signer ? "SIGN: " : "VERI: ") + path + "\r\n"; };

    CopyHold firstHold(path, path + "tmp");
    CopyHold secondHold(path, path + "tmp", &firstHold);
    auto firstGate =
        std::make_unique<AccessGate>(spool.box, first->process().pid(), firstHold.handler());
    auto secondGate =
        std::make_unique<AccessGate>(spool.box, second->process().pid(), secondHold.handler());
    ASSERT_EQ(firstGate->error(), "");
    ASSERT_EQ(secondGate->error(), "");

    Asker firstAsk([&] { return first->request(line(c.firstSigns), 30000); });
    ASSERT_TRUE(within(20, [&] { return firstHold.held(); })) << "the first copy has begun";
    Asker secondAsk([&] { return second->request(line(c.secondSigns), 30000); });
    EXPECT_TRUE(within(20, [&] { return secondAsk.done() || secondHold.held(); }));
    // The second request finds the temporary in use: it answers the error at once and
    // leaves the message and the first one's temporary alone.
    EXPECT_FALSE(secondHold.held()) << "the second request wrote a temporary of its own";
    if (!secondHold.held()) {
      secondAsk.join();
      EXPECT_EQ(secondAsk.answer, c.secondSigns ? kSignerBusy : kVerifierBusy);
      EXPECT_TRUE(holds(path, original));
    }

    // The first one goes on and puts its copy in place, whole, while the second (if it
    // is still at work) stays held.
    firstGate.reset();
    firstAsk.join();
    expectAnswered(firstAsk.answer, c.firstSigns, path, original, "first answer");
    const std::string answered = zuv::test::readFile(path);
    secondGate.reset();
    secondAsk.join();
    EXPECT_TRUE(holds(path, answered)) << "the file is as the first left it";
    EXPECT_EQ(zuv::test::namesIn(spool.box), std::vector<std::string>{"message.eml"});
  }
}

// A request whose message is rewritten in place at the same size while it copies it: the
// answer is the changed-file error and the rewritten message stays as it is.
TEST(SharedMessage, RewriteInPlaceAtTheSameSizeIsAChangedFile) {
  ASSERT_EQ(world().error, "");
  struct Case {
    const char* what;
    bool signer;
    std::string answer;
  };
  const Case cases[] = {
      {"signer", true, "ERROR: Append signature header: Unable to open message file\r\n"},
      {"verifier", false, "ERROR: Unable to open message file\r\n"},
  };
  const std::string original = largeMessage();
  std::string rewritten = original;
  const size_t at = rewritten.find("Line 7 ");
  ASSERT_NE(at, std::string::npos);
  rewritten.replace(at, 6, "LINE 7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spool spool(original);
    ASSERT_TRUE(spool.ok);
    const std::string& path = spool.path;
    Daemon daemon(c.signer ? signerProgram() : verifierProgram(), spool.dir.path(),
                  c.signer ? signerSettings(world().key) : "");
    ASSERT_TRUE(daemon.started());
    CopyHold hold(path, path + "tmp");
    std::string answer;
    {
      AccessGate gate(spool.box, daemon.process().pid(), hold.handler());
      ASSERT_EQ(gate.error(), "");
      Asker ask(
          [&] { return daemon.request((c.signer ? "SIGN: " : "VERI: ") + path + "\r\n", 30000); });
      ASSERT_TRUE(within(20, [&] { return hold.held(); }));
      ASSERT_EQ(zuv::test::rewriteInPlace(path, rewritten), "");
      gate.open();
      ask.join();
      answer = ask.answer;
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(holds(path, rewritten));
    EXPECT_EQ(zuv::test::namesIn(spool.box), std::vector<std::string>{"message.eml"});
    EXPECT_NE(daemon.log().find("<" + path + "> Message file changed since it was read"),
              std::string::npos);
  }
}

// A message with set-user-id, set-group-id or sticky bits: the signed file and the file with
// the result header keep its permission bits and none of those.
TEST(SharedMessage, ReplacedFileKeepsThePermissionBitsOnly) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon signer(signerProgram(), dir.path(), signerSettings(world().key));
  ASSERT_TRUE(signer.started());
  zuv::test::TempDir verifierHome;
  Daemon verifier(verifierProgram(), verifierHome.path(), "");
  ASSERT_TRUE(verifier.started());
  const std::string path = dir.file("message.eml");
  for (unsigned mode : {04755u, 02640u, 06604u}) {
    ASSERT_TRUE(zuv::test::writeFile(path, simpleMessage("example.com")));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(signer.sign(path), kSigned);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode & 0777) << std::oct << mode;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(verifier.verify(path).rfind("PASS: ", 0), 0u);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode & 0777) << std::oct << mode;
  }
}

}  // namespace
}  // namespace dktest
