// The mail server's request to zuvmilter: every row of the request and failure tables,
// answered before any milter is involved.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "MilterPeers.h"

namespace zuv::test {
namespace {

// One row of the request table: `name` becomes the test's name, `request` is sent as is, and
// `answer` must come back byte for byte.
struct RequestCase {
  const char* name;
  std::string request;
  std::string answer;
};

// Prints only the row's name, since its request strings can hold NUL bytes and runs of thousands
// of letters.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTableTest : public ::testing::TestWithParam<RequestCase> {
 protected:
  // One bridge serves every row; `freePort()` gives a port nothing listens on, so a request that
  // passes every check ends in `kNoMilter`, which tells those rows apart from the ones refused
  // earlier.
  static void SetUpTestSuite() {
    // No milter listens: a request that got as far as the milter would say so.
    bridge = new Bridge("milterPort " + std::to_string(freePort()) + " rwTimeout 1");
  }
  // Runs once after the last row; the pointer is reset so no later use finds a freed bridge.
  static void TearDownTestSuite() {
    delete bridge;
    bridge = nullptr;
  }
  static Bridge* bridge;
};

Bridge* RequestTableTest::bridge = nullptr;

TEST_P(RequestTableTest, AnswerIsAsTheTableSays) {
  ASSERT_TRUE(bridge->started());
  EXPECT_EQ(bridge->request(GetParam().request), GetParam().answer);
}

// Answers are percent-encoded (a space is %20), and each ends in CR LF.
const std::string kUnknown = "ERROR:%20Unknown%20command\r\n";
const std::string kTooLarge = "ERROR:%20Line%20too%20large.\r\n";
const std::string kNoMilter = "ERROR:%20Could%20not%20connect%20to%20Milter%20implementation\r\n";

// The NUL is added as `std::string(1, '\0')` because a NUL inside a string literal would end it
// there.
std::string nul(const std::string& before, const std::string& after) {
  return before + std::string(1, '\0') + after;
}

// A `command` line whose value `value` is followed by a NUL byte, and the answer that
// names the command.
RequestCase nulCase(const char* name, const std::string& command, const std::string& value) {
  // For example, `nulCase("x", "VERI", "/tmp/x")` sends "VERI: /tmp/x", a NUL, then CR LF, and
  // expects "ERROR:%20VERI%20line%20holds%20a%20NUL%20byte\r\n".
  return RequestCase{name, nul(command + ": " + value, "\r\n"),
                     "ERROR:%20" + command + "%20line%20holds%20a%20NUL%20byte\r\n"};
}

// 12287 bytes, the most the buffer holds: sender lines, each value within its room
// (a line that comes again replaces the one before), then "VERI".
std::string longestRequest() {
  std::string text;
  // Each of these lines is 6 + 250 + 2 = 258 bytes, so 47 of them make 12126; 250 stays within the
  // sender's room of 255.
  for (int i = 0; i < 47; ++i) text += "FROM: " + std::string(250, 'a') + "\r\n";
  // 12126 + 149 ("FROM: " plus 141 letters plus CR LF) + 6 ("RCPT\r\n") + 6 ("VERI\r\n") = 12287.
  text += "FROM: " + std::string(141, 'a') + "\r\nRCPT\r\nVERI\r\n";
  return text;
}

// Rows with no CR LF at the end, the empty request among them, get `kTooLarge`; the rows that
// reach `kNoMilter` passed every check. Row names become test names, so each must be unique and a
// valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTableTest,
    ::testing::Values(
        RequestCase{"ping", "PING\r\n", "PONG\r\n"},
        RequestCase{"pingLowerCase", "ping\r\n", "PONG\r\n"},
        RequestCase{"pingWithMoreLetters", "PINGALING\r\n", "PONG\r\n"},
        RequestCase{"pingAfterSender", "FROM: a@b\r\nPING\r\n", "PONG\r\n"},
        RequestCase{"onlySender", "FROM: a@b\r\n", kUnknown},
        RequestCase{"onlyEnvelope",
                    "FROM: a\r\nRCPT: b\r\nEHLO: c\r\nCNIP: 1.2.3.4\r\n"
                    "CNPO: 25\r\nCNHO: h\r\n",
                    kUnknown},
        RequestCase{"fiveBytes", "PIN\r\n", kUnknown},
        RequestCase{"unknownWord", "SIGN: /tmp/x\r\n", kUnknown},
        RequestCase{"unknownAfterSender", "FROM: a\r\nHELO: x\r\nVERI: /tmp/x\r\n", kUnknown},
        RequestCase{"shortLineAfterSender", "FROM: a\r\nVER\r\n", kUnknown},
        RequestCase{"noCrLf", "VERI: /tmp/x", kTooLarge}, RequestCase{"onlyLf", "\n", kTooLarge},
        RequestCase{"nothing", "", kTooLarge},
        RequestCase{"lfWithoutCr", "VERI: /tmp/x\n", kTooLarge},
        nulCase("veriWithNul", "VERI", "/tmp/x"), nulCase("fromWithNul", "FROM", "a"),
        nulCase("rcptWithNul", "RCPT", "a"), nulCase("ehloWithNul", "EHLO", "a"),
        nulCase("cnipWithNul", "CNIP", "a"), nulCase("cnpoWithNul", "CNPO", "a"),
        nulCase("cnhoWithNul", "CNHO", "a"),
        RequestCase{"loneCrBelongsToTheLine", "FROM: a\rb\r\nRCPT: r\r\nVERI: /tmp/x\r\n",
                    kNoMilter},
        RequestCase{"emptyValues", "FROM\r\nRCPT\r\nVERI\r\n", kNoMilter},
        RequestCase{"separatorsNotExamined", "RCPT: r\r\nVERI##/tmp/x\r\n", kNoMilter},
        RequestCase{"longestRequestEndingInCrLf", longestRequest(), kNoMilter},
        RequestCase{"longerThanTheBuffer", "FROM: " + std::string(13000, 'a') + "\r\n", kTooLarge},
        // Each envelope value whole up to its room, and refused, not cut, beyond it.
        RequestCase{"valuesAsLongAsTheirRoom",
                    "FROM: " + std::string(255, 'f') + "\r\nRCPT: " + std::string(2047, 'r') +
                        "\r\nEHLO: " + std::string(255, 'e') + "\r\nCNIP: " + std::string(47, '1') +
                        "\r\nCNPO: 1234567\r\nCNHO: " + std::string(255, 'h') +
                        "\r\nVERI: /tmp/x\r\n",
                    kNoMilter},
        RequestCase{"senderLongerThanItsRoom",
                    "FROM: " + std::string(256, 'f') + "\r\nRCPT: r\r\nVERI: /tmp/x\r\n",
                    "ERROR:%20FROM%20line%20too%20long\r\n"},
        RequestCase{"recipientsLongerThanTheirRoom",
                    "RCPT: " + std::string(2048, 'r') + "\r\nVERI: /tmp/x\r\n",
                    "ERROR:%20RCPT%20line%20too%20long\r\n"},
        RequestCase{"heloLongerThanItsRoom",
                    "EHLO: " + std::string(256, 'e') + "\r\nRCPT: r\r\nVERI: /tmp/x\r\n",
                    "ERROR:%20EHLO%20line%20too%20long\r\n"},
        RequestCase{"addressLongerThanItsRoom",
                    "CNIP: " + std::string(48, '1') + "\r\nRCPT: r\r\nVERI: /tmp/x\r\n",
                    "ERROR:%20CNIP%20line%20too%20long\r\n"},
        RequestCase{"portLongerThanItsRoom", "CNPO: 12345678\r\nRCPT: r\r\nVERI: /tmp/x\r\n",
                    "ERROR:%20CNPO%20line%20too%20long\r\n"},
        RequestCase{"hostLongerThanItsRoom",
                    "CNHO: " + std::string(256, 'h') + "\r\nRCPT: r\r\nVERI: /tmp/x\r\n",
                    "ERROR:%20CNHO%20line%20too%20long\r\n"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(RequestReadingTest, MoreThanTheLimitWithoutCrLfWhileTheServerWaits) {
  Bridge bridge("rwTimeout 3");
  ASSERT_TRUE(bridge.started());
  // 12300 bytes with no CR LF is more than the 12287 the buffer holds; with the connection kept
  // open, the answer must come while the bridge still waits for more input.
  std::string answer = mailServerRequest(bridge.port(), "FROM: " + std::string(12300, 'x'), 10000,
                                         /*keepOpen=*/true);
  EXPECT_EQ(answer, kTooLarge);
}

TEST(RequestReadingTest, RequestArrivingInPiecesIsReadOnUntilItsCrLf) {
  Bridge bridge("rwTimeout 3");
  ASSERT_TRUE(bridge.started());
  int fd = connectTo("127.0.0.1", bridge.port());
  ASSERT_GE(fd, 0);
  // The pieces split both the CR LF and the word PING, and the pause between sends lets each one
  // arrive on its own. The single PONG shows that reading goes on until a whole CR LF is in.
  for (const char* piece : {"FROM: a@b", "\r\nPI", "NG\r\n"}) {
    ASSERT_GT(send(fd, piece, strlen(piece), 0), 0);
    usleep(200000);
  }
  std::string answer;
  char buffer[256];
  // Reads until the bridge closes the connection, so the answer holds everything it sent.
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, n);
  close(fd);
  EXPECT_EQ(answer, "PONG\r\n");
}

TEST(RequestReadingTest, SilentMailServerGetsNoAnswerAfterTheTimeout) {
  Bridge bridge("rwTimeout 1");
  ASSERT_TRUE(bridge.started());
  // Nothing is sent and the connection stays open; waiting 6000 ms against `rwTimeout 1` leaves
  // time for the timeout, and the expected result is no bytes at all plus the log line.
  EXPECT_EQ(mailServerRequest(bridge.port(), "", 6000, /*keepOpen=*/true), "");
  EXPECT_NE(bridge.logText().find("Timeout when reading socket"), std::string::npos);
}

TEST(RequestReadingTest, ErrorAnswersAreLoggedUnencoded) {
  Bridge bridge("logLevel 0");
  ASSERT_TRUE(bridge.started());
  EXPECT_EQ(bridge.request("FROM: a\r\n"), kUnknown);
  // The answer is encoded with %20, but the log holds the same text as plain words.
  EXPECT_NE(bridge.logText().find("zuvmilter:[ERROR] Unknown command\r\n"), std::string::npos);
}

TEST(RequestReadingTest, OverlongMessagePathIsNotUsedCut) {
  // A path longer than 255 characters is refused rather than cut to another file's name.
  ScriptedMilter milter;
  ASSERT_TRUE(milter.started());
  Bridge bridge("milterPort " + std::to_string(milter.port()));
  ASSERT_TRUE(bridge.started());
  std::string dir = bridge.files().path();
  // Makes the path exactly 255 characters; for example, a folder of 40 characters gets 255 - 40 -
  // 1 = 214 letters "p".
  std::string longPath = dir + "/" + std::string(255 - dir.size() - 1, 'p');
  ASSERT_EQ(longPath.size(), 255u);
  writeFile(longPath, message({"Subject: cut"}, "body\r\n"));
  // With "q" added the path is 256 characters; only the 255-character file exists, so a path cut
  // down to 255 would open it and pass.
  EXPECT_EQ(bridge.request("RCPT: r@x\r\nVERI: " + longPath + "q\r\n"),
            "ERROR:%20Could%20not%20open%20message%20file\r\n");
  // Refused before the milter is contacted: it sees no connection at all.
  EXPECT_TRUE(milter.events().empty());
  // At exactly 255 characters the path is accepted and the request goes through to the milter.
  EXPECT_EQ(bridge.request("RCPT: r@x\r\nVERI: " + longPath + "\r\n"),
            "PASS:%20Continue%20delivery\r\n");
}

}  // namespace
}  // namespace zuv::test
