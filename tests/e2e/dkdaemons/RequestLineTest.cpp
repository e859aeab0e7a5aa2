// The request line as the mail server speaks it to both DomainKeys daemons: every form
// of PING, the malformed lines, the unknown and the other daemon's commands, and what
// the daemons log for each.
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DkWorld.h"

namespace dktest {
namespace {

enum Which { SIGNER, VERIFIER };

struct LineCase {
  const char* name;
  Which daemon;
  std::vector<std::string> chunks;  // sent as separate transfers, 150 ms apart
  bool closeWrite;                  // shut the sending side after the chunks
  std::string answer;               // the whole answer, byte for byte
  const char* logged;               // a text the daemon's log must then hold, or null
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

const std::string kLineTooLarge = "ERROR: Line to large\r\n";
const std::string kUnknown = "ERROR: Unknown command\r\n";

std::vector<LineCase> lineCases() {
  const std::string longest = "PING" + std::string(2041, 'x') + "\r\n";  // 2047 bytes
  const std::string tooLong = "PING" + std::string(2042, 'x') + "\r\n";  // 2048 bytes
  return {
      {"PingUpper", SIGNER, {"PING\r\n"}, false, "PONG\r\n", nullptr},
      {"PingLower", VERIFIER, {"ping\r\n"}, false, "PONG\r\n", nullptr},
      {"PingMixedWithArgument", SIGNER, {"pInG: /no/such/file\r\n"}, false, "PONG\r\n", nullptr},
      {"PingFollowedByLetters", VERIFIER, {"PINGPONG\r\n"}, false, "PONG\r\n", nullptr},
      {"PingWithInnerLineEnd", SIGNER, {"PING\r\nPING\r\n"}, false, "PONG\r\n", nullptr},
      {"LongestLineIsRead", VERIFIER, {longest}, false, "PONG\r\n", nullptr},
      {"FiveBytes", SIGNER, {"PIN\r\n"}, false, kUnknown, "Unknown command"},
      {"JustLineEnd", VERIFIER, {"\r\n"}, false, kUnknown, "Unknown command"},
      {"NoLineEnd", SIGNER, {"PING"}, false, kLineTooLarge, "Line too large."},
      {"OnlyCarriageReturn", VERIFIER, {"PING\r"}, false, kLineTooLarge, "Line too large."},
      {"SingleLineFeed", SIGNER, {"\n"}, false, kLineTooLarge, "Line too large."},
      {"LineOf2048Bytes", VERIFIER, {tooLong}, false, kLineTooLarge, "Line too large."},
      {"SplitOverTwoTransfers", SIGNER, {"PI", "NG\r\n"}, false, kLineTooLarge, "Line too large."},
      {"ClosedWithoutData", VERIFIER, {}, true, kLineTooLarge, "Line too large."},
      {"UnknownWord", SIGNER, {"HELO: mx.example.org\r\n"}, false, kUnknown, "Unknown command"},
      {"VerifyAtSigner", SIGNER, {"VERI: /tmp/x\r\n"}, false, kUnknown, "Unknown command"},
      {"SignAtVerifier", VERIFIER, {"SIGN: /tmp/x\r\n"}, false, kUnknown, "Unknown command"},
      {"SignWithEmptyPath",
       SIGNER,
       {"SIGN\r\n"},
       false,
       "ERROR: Unable to open message file\r\n",
       "<> Unable to open message file"},
      {"SignDirectory",
       SIGNER,
       {"SIGN: /tmp\r\n"},
       false,
       "ERROR: Unable to open message file\r\n",
       "</tmp> Unable to open message file"},
      {"VerifyDirectory",
       VERIFIER,
       {"VERI: /tmp\r\n"},
       false,
       "ERROR: Unable to open message file\r\n",
       "</tmp> Unable to open message file"},
      // A NUL would cut the path to another file's name: as text the line has no CR LF.
      {"SignPathWithNul",
       SIGNER,
       {std::string("SIGN: /tmp\0/x\r\n", 15)},
       false,
       kLineTooLarge,
       "Line too large: the path holds a NUL byte"},
      {"VerifyPathWithNul",
       VERIFIER,
       {std::string("VERI: /tmp/x\0\r\n", 15)},
       false,
       kLineTooLarge,
       "Line too large: the path holds a NUL byte"},
      {"PingWithNulIsAPing",
       VERIFIER,
       {std::string("PING: \0x\r\n", 10)},
       false,
       "PONG\r\n",
       nullptr},
      {"VerifyMissingFile",
       VERIFIER,
       {"veri  /tmp/none\r\n"},
       false,
       "ERROR: Unable to open message file\r\n",
       "</tmp/none> Unable to open message file"},
  };
}

class RequestLineTest : public ::testing::TestWithParam<LineCase> {
 protected:
  static void SetUpTestSuite() {
    dir = new zuv::test::TempDir();
    Key key = makeKey(dir->path(), "line");
    signer = new Daemon(signerProgram(), dir->path(), signerSettings(key));
    verifier = new Daemon(verifierProgram(), dir->path(), "");
  }
  static void TearDownTestSuite() {
    delete signer;
    delete verifier;
    delete dir;
  }
  static zuv::test::TempDir* dir;
  static Daemon* signer;
  static Daemon* verifier;
};

zuv::test::TempDir* RequestLineTest::dir = nullptr;
Daemon* RequestLineTest::signer = nullptr;
Daemon* RequestLineTest::verifier = nullptr;

TEST_P(RequestLineTest, AnswersAsTheProtocolSays) {
  const LineCase& c = GetParam();
  Daemon& daemon = c.daemon == SIGNER ? *signer : *verifier;
  ASSERT_TRUE(daemon.started());
  EXPECT_EQ(talk(daemon.port(), c.chunks, 150, c.closeWrite), c.answer);
  if (c.logged != nullptr) {
    EXPECT_NE(daemon.log().find(c.logged), std::string::npos) << daemon.log();
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, RequestLineTest, ::testing::ValuesIn(lineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Both spellings of the separator reach the verifier with the path after them.
TEST(RequestLineArgument, LowerCaseColonAndTwoBlanksBothVerifyThePath) {
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(), "addAuthHeader \"no\"");
  ASSERT_TRUE(verifier.started());
  const std::string path = dir.file("plain.eml");
  ASSERT_TRUE(zuv::test::writeFile(path, simpleMessage("example.com")));
  const std::string expected = "PASS: DK_STAT_NOSIG: No signature available in message\r\n";
  EXPECT_EQ(verifier.request("veri: " + path + "\r\n"), expected);
  EXPECT_EQ(verifier.request("VERI  " + path + "\r\n"), expected);
  EXPECT_NE(verifier.log().find("<" + path + "> Message has no signature"), std::string::npos);
}

// A peer that connects and stays silent gets no answer; the daemon logs the timeout and
// closes the connection soon after its rwTimeout.
TEST(RequestLineTimeout, SilentPeerGetsNoAnswerAndTheTimeoutIsLogged) {
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(), "rwTimeout 300");
  ASSERT_TRUE(verifier.started());
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(talk(verifier.port(), {}, 0, false, 8000), "");
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::milliseconds(6000));
  EXPECT_NE(verifier.log().find("Timeout when reading socket"), std::string::npos);
}

}  // namespace
}  // namespace dktest
