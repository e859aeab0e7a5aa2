// zuvmilter between a mail-server client and a scripted libmilter milter: what the
// milter receives (recorded on the wire by a tap), the answers the mail server gets,
// the modification lines, and the failures of the milter side.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "MilterPeers.h"

namespace zuv::test {
namespace {

// Builds the request line that names the message file; callers put it after the envelope lines,
// since lines after it are not examined.
std::string veri(const std::string& path) { return "VERI: " + path + "\r\n"; }
// libmilter takes headers only after at least one recipient, as every MTA sends one.
const std::string kRcpt = "RCPT: r@x\r\n";

// Every test here talks to the bridge through a WireTap, so the bytes the bridge writes toward the
// milter can be checked exactly, and the milter's own events record how libmilter read them.
class BridgeConversationTest : public ::testing::Test {
 protected:
  // Order matters: the milter must listen before the tap points at its port, and the bridge is
  // given the tap's port, not the milter's.
  void SetUp() override {
    ASSERT_TRUE(milter.started());
    tap = std::make_unique<WireTap>(milter.port());
    bridge = std::make_unique<Bridge>("milterPort " + std::to_string(tap->port()) +
                                      " rwTimeout 2 processingThreads 64");
    // On a failed start the bridge's standard output is printed to show why it would not run.
    ASSERT_TRUE(bridge->started()) << bridge->process().stdoutText();
  }

  // A message file in the test's directory.
  std::string file(const std::string& name, const std::string& content) {
    // The file goes in the bridge's own files directory, so each test's messages are kept apart
    // from other tests' files.
    std::string path = bridge->files().file(name);
    writeFile(path, content);
    return path;
  }

  // The tap keeps every byte since the test began, so the packets of earlier requests in the same
  // test are included; tests that send several requests count from an earlier size or look only at
  // the newest packet.
  std::vector<WirePacket> sentPackets() { return parsePackets(tap->bridgeBytes()); }

  // One letter per packet, in wire order, gives a compact trace of how far a conversation went
  // before it ended.
  std::string commands() {
    std::string letters;
    for (const WirePacket& packet : sentPackets()) letters.push_back(packet.command);
    return letters;
  }

  ScriptedMilter milter;
  std::unique_ptr<WireTap> tap;
  std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeConversationTest, EveryStepGoesOnTheWireByteForByte) {
  // 20000 bytes is more than two chunks of 8192, so the body has to be split over three body
  // packets: 8192, 8192 and 3616.
  std::string body(20000, 'x');
  std::string path = file(
      "m1", message({"Subject: hi", "X-Two:  two", "X-Fold: one\r\n\ttwo", "X-Bare:bare"}, body));
  // The envelope fills every connection field; the RCPT value holds two spaces so that an empty
  // recipient appears between a and b.
  std::string answer = bridge->request("CNIP: 10.1.2.3\r\nCNPO: 2525\r\nEHLO: helo.example\r\n"
                                       "CNHO: client.example\r\nFROM: a@b\r\n"
                                       "RCPT: a  b\r\n" +
                                       veri(path));
  EXPECT_EQ(answer, "PASS:%20Continue%20delivery\r\n");

  std::vector<WirePacket> packets = sentPackets();
  // O option, C connect, H helo, M sender, three R for a, the empty one and b, four L headers, N
  // end of headers, three B chunks, E end of body.
  ASSERT_EQ(commands(), "OCHMRRRLLLLNBBBE");
  std::string raw = tap->bridgeBytes();
  // The first 17 bytes are the option packet: a 4-byte length counting the command letter plus 12
  // bytes of data, 13 in all; they are compared as they stand.
  EXPECT_EQ(raw.substr(0, 17), std::string("\x00\x00\x00\x0D"
                                           "O"
                                           "\x00\x00\x00\x02"
                                           "\x00\x00\x00\x3F"
                                           "\x00\x00\x00\x00",
                                           17));
  // Connection: empty host name, family '4', port 2525, the address; length 14.
  EXPECT_EQ(raw.substr(17, 4), std::string("\x00\x00\x00\x0E", 4));
  // 1 empty host byte, 1 family byte, 2 port bytes and 9 address bytes with its NUL make 13, one
  // less than the length prefix that also counts the letter.
  EXPECT_EQ(packets[1].data, std::string("\0"
                                         "4"
                                         "\x09\xDD"
                                         "10.1.2.3\0",
                                         13));
  EXPECT_EQ(packets[2].data, std::string("helo.example\0", 13));
  EXPECT_EQ(packets[3].data, std::string("<a@b>\0", 6));
  EXPECT_EQ(packets[4].data, std::string("<a>\0", 4));
  // The empty recipient between the two spaces is sent as "<>", not dropped.
  EXPECT_EQ(packets[5].data, std::string("<>\0", 3));
  EXPECT_EQ(packets[6].data, std::string("<b>\0", 4));
  EXPECT_EQ(packets[7].data, std::string("Subject\0hi\0", 11));
  // "X-Two:  two" reaches the milter as " two": only the first space after the colon is taken off;
  // "X-Bare:bare" with no space keeps its value whole.
  EXPECT_EQ(packets[8].data, std::string("X-Two\0 two\0", 11));
  // A folded header keeps its CRLF and tab inside the value.
  EXPECT_EQ(packets[9].data, std::string("X-Fold\0one\r\n\ttwo\0", 17));
  EXPECT_EQ(packets[10].data, std::string("X-Bare\0bare\0", 12));
  // End of headers carries no data.
  EXPECT_EQ(packets[11].data, "");
  EXPECT_EQ(packets[12].data, body.substr(0, 8192));
  EXPECT_EQ(packets[13].data, body.substr(8192, 8192));
  EXPECT_EQ(packets[14].data, body.substr(16384));
  // End of body carries no data either; the whole body went in the three chunks before it.
  EXPECT_EQ(packets[15].data, "");

  // The milter understood them as the steps of one message.
  auto connect = milter.events("connect");
  ASSERT_EQ(connect.size(), 1u);
  // The empty host name from the connection packet reaches libmilter as an empty string; fields 2
  // and 3 carry the address and the port as text.
  EXPECT_EQ(connect[0].fields[0], "");
  EXPECT_EQ(connect[0].fields[2], "10.1.2.3");
  EXPECT_EQ(connect[0].fields[3], "2525");
  auto rcpt = milter.events("envrcpt");
  ASSERT_EQ(rcpt.size(), 3u);
  // The middle recipient is the empty one, seen by the milter as "<>".
  EXPECT_EQ(rcpt[1].fields[0], "<>");
  auto headers = milter.events("header");
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[2].fields[1], "one\r\n\ttwo");
  EXPECT_EQ(milter.events("eom").size(), 1u);
}

TEST_F(BridgeConversationTest, ConnectionPacketDefaultsForAddressAndPort) {
  struct Case {
    std::string envelope;
    std::string expected;  // data of the connection packet
  };
  const std::vector<Case> cases = {
      {"", std::string("\0"
                       "4"
                       "\x00\x19"
                       "127.0.0.1\0",
                       14)},
      {"CNPO: 0\r\nCNIP: 192.0.2.7\r\n", std::string("\0"
                                                     "4"
                                                     "\x00\x19"
                                                     "192.0.2.7\0",
                                                     14)},
      {"CNPO: 65561\r\n", std::string("\0"
                                      "4"
                                      "\x00\x19"
                                      "127.0.0.1\0",
                                      14)},
      {"CNPO: 587x\r\n", std::string("\0"
                                     "4"
                                     "\x02\x4B"
                                     "127.0.0.1\0",
                                     14)},
      {"CNPO: none\r\n", std::string("\0"
                                     "4"
                                     "\x00\x19"
                                     "127.0.0.1\0",
                                     14)},
  };
  std::string path = file("m", message({"Subject: x"}, "b\r\n"));
  size_t seen = 0;
  for (const Case& c : cases) {
    // The same message is sent each time; only the envelope lines before kRcpt change.
    EXPECT_EQ(bridge->request(c.envelope + kRcpt + veri(path)), "PASS:%20Continue%20delivery\r\n");
    std::vector<WirePacket> packets = sentPackets();
    std::vector<WirePacket> connects;
    for (const WirePacket& p : packets)
      if (p.command == 'C') connects.push_back(p);
    // Every request opens one new milter connection, so the count of connection packets in the
    // whole recorded stream grows by one per case, and the last of them belongs to the current
    // case.
    ASSERT_EQ(connects.size(), ++seen);
    EXPECT_EQ(connects.back().data, c.expected) << c.envelope;
  }
}

// Each row: the milter's script, the answer lines the mail server gets, and the
// commands the bridge sent before the conversation ended.
struct AnswerCase {
  // Used by PrintTo and the name generator to label each instance.
  const char* name;
  const char* script;
  const char* answer;
  // Command letters expected on the wire, as returned by commands(); a shorter string shows the
  // bridge stopped once the verdict came.
  const char* sent;
};

// Lets googletest print a failing parameter as its name instead of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerTest : public BridgeConversationTest,
                   public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, MilterVerdictBecomesTheEncodedAnswer) {
  const AnswerCase& c = GetParam();
  milter.setScript(c.script);
  std::string path = file("m", message({"Subject: hi", "To: t@example"}, "body\r\n"));
  // Two recipients and two headers give the full run "OCHMRRLLNBE" when no verdict comes before
  // the end of the body.
  EXPECT_EQ(bridge->request("FROM: a@b\r\nRCPT: r1 r2\r\n" + veri(path)), c.answer);
  EXPECT_EQ(commands(), c.sent);
}

// The lambda turns each case's name into the test's name, so each name must be a valid, unique
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, AnswerTest,
    ::testing::Values(
        AnswerCase{"accept", R"({"eom": {"result": "accept"}})", "PASS:%20Continue%20delivery\r\n",
                   "OCHMRRLLNBE"},
        AnswerCase{"reject", R"({"eom": {"result": "reject"}})", "MATCH:%20Reject%20message\r\n",
                   "OCHMRRLLNBE"},
        AnswerCase{"discard", R"({"eom": {"result": "discard"}})",
                   "DISCARD:%20Discard%20message\r\n", "OCHMRRLLNBE"},
        AnswerCase{"tempfail", R"({"eom": {"result": "tempfail"}})",
                   "ERROR:%20<TemporaryError>%20Temporary%20failure\r\n", "OCHMRRLLNBE"},
        AnswerCase{"tempfailAtConnect", R"({"connect": "tempfail"})",
                   "ERROR:%20<TemporaryError>%20Temporary%20failure\r\n", "OC"},
        AnswerCase{"replyCode5xxAtSender", R"({"envfrom": ["reply", "550", "5.7.1", "Spam"]})",
                   "MATCH:%205.7.1%20Spam\r\n", "OCHM"},
        AnswerCase{"replyCode4xxAtSender", R"({"envfrom": ["reply", "451", "4.7.1", "Try later"]})",
                   "ERROR:%20<TemporaryError>%204.7.1%20Try%20later\r\n", "OCHM"},
        AnswerCase{"replyCodeAtEndOfBody",
                   R"({"eom": {"result": ["reply", "554", "5.7.0", "No thanks"]}})",
                   "MATCH:%205.7.0%20No%20thanks\r\n", "OCHMRRLLNBE"},
        AnswerCase{"rejectAtHelo", R"({"helo": "reject"})", "MATCH:%20Reject%20message\r\n", "OCH"},
        AnswerCase{"acceptAtEndOfHeaders", R"({"eoh": "accept"})",
                   "PASS:%20Continue%20delivery\r\n", "OCHMRRLLN"},
        AnswerCase{"discardInBody", R"({"body": "discard"})", "DISCARD:%20Discard%20message\r\n",
                   "OCHMRRLLNB"},
        AnswerCase{"rejectedRecipients",
                   R"({"envrcpt": {"<r1>": "reject", "<r2>": ["reply", "550", "5.1.1", "No"]}})",
                   "rem_rcpt=r1\r\nrem_rcpt=r2\r\nPASS:%20Continue%20delivery\r\n", "OCHMRRLLNBE"},
        // A temporary failure of one recipient is one for the whole message: it is tried
        // again later, for every recipient.
        AnswerCase{"tempfailedRecipient", R"({"envrcpt": {"<r1>": "reject", "<r2>": "tempfail"}})",
                   "rem_rcpt=r1\r\nERROR:%20<TemporaryError>%20Temporary%20failure\r\n", "OCHMRR"},
        AnswerCase{"replyCode4xxAtRecipient",
                   R"({"envrcpt": {"<r1>": ["reply", "451", "4.3.0", "Later"]}})",
                   "ERROR:%20<TemporaryError>%204.3.0%20Later\r\n", "OCHMR"},
        // A verdict at a header ends the conversation as it does at the body: libmilter
        // answers no further header after it.
        AnswerCase{"rejectAtHeader", R"({"header": {"To": "reject"}})",
                   "MATCH:%20Reject%20message\r\n", "OCHMRRLL"},
        AnswerCase{"tempfailAtHeader", R"({"header": {"Subject": "tempfail"}})",
                   "ERROR:%20<TemporaryError>%20Temporary%20failure\r\n", "OCHMRRL"},
        AnswerCase{"replyCodeAtHeader",
                   R"({"header": {"Subject": ["reply", "550", "5.7.1", "Bad subject"]}})",
                   "MATCH:%205.7.1%20Bad%20subject\r\n", "OCHMRRL"},
        AnswerCase{"discardAtHeader", R"({"header": {"To": "discard"}})",
                   "DISCARD:%20Discard%20message\r\n", "OCHMRRLL"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Rejecting one recipient yields a rem_rcpt line but does not end the conversation: the third
// recipient is still sent.
TEST_F(BridgeConversationTest, RejectedMiddleRecipientIsRemovedAndTheConversationGoesOn) {
  milter.setScript(R"({"envrcpt": {"<b%x>": "reject"}})");
  std::string path = file("m", message({"Subject: hi"}, "body\r\n"));
  // The percent sign in the removed address is encoded as %25 in the answer line.
  EXPECT_EQ(bridge->request("RCPT: a@x b%x c@x\r\n" + veri(path)),
            "rem_rcpt=b%25x\r\nPASS:%20Continue%20delivery\r\n");
  auto rcpt = milter.events("envrcpt");
  ASSERT_EQ(rcpt.size(), 3u);
  EXPECT_EQ(rcpt[2].fields[0], "<c@x>");
}

// Each op becomes one answer line, in the order the ops ran; quarantine and progress add no line.
TEST_F(BridgeConversationTest, EveryModificationLineAfterTheEndOfTheBody) {
  milter.setScript(R"({"eom": {"ops": [
      ["addheader", "X-Added", "one two"],
      ["chgheader", "Subject", 2, ""],
      ["chgheader", "To", 1, "new value%"],
      ["addrcpt", "<new@example>"],
      ["delrcpt", "<old@example>"],
      ["quarantine", "suspicious"],
      ["progress"]],
    "result": "accept"}})");
  std::string path = file("m", message({"Subject: hi", "To: t"}, "body\r\n"));
  // A header change with an empty value comes out as rem_header with its index; values are
  // percent-encoded; an added recipient keeps its angle brackets while a removed one loses them.
  EXPECT_EQ(bridge->request(kRcpt + veri(path)), "add_header X-Added one%20two\r\n"
                                                 "rem_header Subject 2\r\n"
                                                 "chg_header To new%20value%25 1\r\n"
                                                 "add_rcpt=<new@example>\r\n"
                                                 "rem_rcpt=old@example\r\n"
                                                 "PASS:%20Continue%20delivery\r\n");
}

TEST_F(BridgeConversationTest, MilterThatDoesNotListenIsReported) {
  // The bridge starts with no milter to reach; the failure shows only when a request arrives.
  Bridge lonely("milterPort " + std::to_string(freePort()));
  ASSERT_TRUE(lonely.started());
  std::string path = file("m", message({"Subject: hi"}, "body\r\n"));
  EXPECT_EQ(lonely.request(kRcpt + veri(path)),
            "ERROR:%20Could%20not%20connect%20to%20Milter%20implementation\r\n");
}

TEST_F(BridgeConversationTest, MilterClosingAfterTheEndOfTheBodyIsAProtocolError) {
  // The milter exits when the end of the body arrives, so the bridge reads no reply to it.
  milter.setScript(R"({"exit_at": "eom"})");
  std::string path = file("m", message({"Subject: hi"}, "body\r\n"));
  EXPECT_EQ(bridge->request(kRcpt + veri(path)),
            "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
}

TEST_F(BridgeConversationTest, MilterTooSlowToAnswerTimesOut) {
  // Five seconds of sleep at the sender step is longer than the fixture's rwTimeout of 2.
  milter.setScript(R"({"sleep": {"envfrom": 5}})");
  std::string path = file("m", message({"Subject: hi"}, "body\r\n"));
  EXPECT_EQ(bridge->request(kRcpt + veri(path)),
            "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  // For a TCP milter the log line names the peer's address and port; only the address prefix is
  // checked.
  EXPECT_NE(bridge->logText().find("Error reading socket or socket timed out: 127.0.0.1:"),
            std::string::npos);
}

// A message file that cannot be sent is answered with its fault, as the log names it.
TEST_F(BridgeConversationTest, MalformedMessageFileIsAnsweredWithItsFault) {
  struct Case {
    std::string content;
    const char* answer;
    const char* logged;
    const char* sent;
  };
  // Line ends and colons are checked as the headers are sent: bare LF and an unended header stop
  // before any L packet, while a header without a colon stops after the valid Subject line went
  // out.
  const Case cases[] = {
      {"Subject: hi\nTo: t@example\n\nbody\n",
       "ERROR:%20Invalid%20message%20file%20(bare%20LF%20line%20ends)\r\n",
       "Invalid header in file: ", "OCHMR"},
      {"\nbody\r\n", "ERROR:%20Invalid%20message%20file%20(bare%20LF%20line%20ends)\r\n",
       "Invalid header in file (NOCRLF): ", "OCHMR"},
      {"Subject: hi\r\nno colon here\r\n\r\nbody\r\n",
       "ERROR:%20Invalid%20message%20file%20(header%20without%20colon)\r\n",
       "Invalid header: no colon here", "OCHMRL"},
      {"Subject: hi", "ERROR:%20Invalid%20message%20file%20(header%20without%20line%20end)\r\n",
       "Invalid header in file: ", "OCHMR"},
  };
  for (const Case& c : cases) {
    std::string path = file("m", c.content);
    // Packets of earlier cases stay in the tap's record, so only those after this count are
    // compared.
    size_t before = sentPackets().size();
    EXPECT_EQ(bridge->request(kRcpt + veri(path)), c.answer);
    EXPECT_NE(bridge->logText().find(c.logged), std::string::npos) << c.logged;
    std::string letters;
    std::vector<WirePacket> packets = sentPackets();
    for (size_t i = before; i < packets.size(); ++i) letters.push_back(packets[i].command);
    EXPECT_EQ(letters, c.sent) << c.answer;
  }
}

TEST_F(BridgeConversationTest, MissingMessageFileIsReported) {
  EXPECT_EQ(bridge->request(kRcpt + veri(bridge->files().file("absent"))),
            "ERROR:%20Could%20not%20open%20message%20file\r\n");
  // The conversation reaches the recipients before the file is opened, so the milter has already
  // seen O through R when the error is answered.
  EXPECT_EQ(commands(), "OCHMR");
}

// libmilter never answers a message without recipients: the request is refused at
// once, before the milter is contacted at all, instead of waiting out the time-out.
TEST_F(BridgeConversationTest, RequestWithoutRecipientsIsRefusedAtOnce) {
  std::string path = file("m", message({"Subject: hi"}, "body\r\n"));
  EXPECT_EQ(bridge->request("FROM: a@b\r\n" + veri(path)), "ERROR:%20RCPT%20line%20missing\r\n");
  // Not even the option packet was written to the tap, so the bridge made no milter connection.
  EXPECT_EQ(tap->bridgeBytes(), "");
  EXPECT_TRUE(milter.events().empty());
  // The log must not mention a time-out: the refusal comes before any wait.
  EXPECT_EQ(bridge->logText().find("timed out"), std::string::npos);
}

// A value that the bridge could pass only cut is refused, and the milter judges nothing.
TEST_F(BridgeConversationTest, OverlongEnvelopeValueReachesNoMilter) {
  std::string path = file("m", message({"Subject: hi"}, "body\r\n"));
  std::string recipients;
  // Two hundred addresses joined with spaces make a RCPT value of well over 2000 characters.
  for (int i = 0; i < 200; ++i)
    recipients += (i ? " " : "") + std::string("r0") + std::to_string(i) + "@example";
  EXPECT_EQ(bridge->request("RCPT: " + recipients + "\r\n" + veri(path)),
            "ERROR:%20RCPT%20line%20too%20long\r\n");
  EXPECT_EQ(bridge->request("FROM: " + std::string(300, 's') + "\r\n" + kRcpt + veri(path)),
            "ERROR:%20FROM%20line%20too%20long\r\n");
  // Neither request wrote anything toward the milter: both lengths are checked before connecting.
  EXPECT_EQ(commands(), "");
  EXPECT_TRUE(milter.events().empty());
}

TEST_F(BridgeConversationTest, LowerCaseVeriStartsAConversation) {
  std::string path = file("m", message({"Subject: hi"}, "body\r\n"));
  // The keyword is accepted in lower case and without a colon, with two spaces before the path.
  EXPECT_EQ(bridge->request(kRcpt + "veri  " + path + "\r\n"), "PASS:%20Continue%20delivery\r\n");
  // One recipient, one header and a short body give one R, one L and one B.
  EXPECT_EQ(commands(), "OCHMRLNBE");
}

TEST_F(BridgeConversationTest, LinesAfterVeriAreNotExaminedAndRepeatsReplace) {
  std::string path = file("m", message({"Subject: hi"}, "body\r\n"));
  EXPECT_EQ(bridge->request("FROM: first\r\nFROM: second\r\nEHLO: h1\r\nEHLO: h2\r\n" + kRcpt +
                            veri(path) + "FROM: after\r\nBOGUS\r\n"),
            "PASS:%20Continue%20delivery\r\n");
  std::vector<WirePacket> packets = sentPackets();
  ASSERT_GE(packets.size(), 4u);
  // Of repeated EHLO and FROM lines only the last of each reaches the milter; the FROM after VERI
  // and the line without a colon are ignored.
  EXPECT_EQ(packets[2].data, std::string("h2\0", 3));
  EXPECT_EQ(packets[3].data, std::string("<second>\0", 9));

  EXPECT_EQ(bridge->request(kRcpt + veri(path) + "FROM: after\r\n"),
            "PASS:%20Continue%20delivery\r\n");
  auto from = milter.events("envfrom");
  ASSERT_EQ(from.size(), 2u);
  // In the second request the only FROM comes after VERI and is ignored, so the sender goes out
  // empty, as "<>".
  EXPECT_EQ(from[1].fields[0], "<>");
}

// Replacing the fixture's bridge destroys the first one and starts another on the same tap with a
// longer rwTimeout.
TEST_F(BridgeConversationTest, SixtyFourRequestsAtOnceEachGetTheirOwnAnswer) {
  // Sixty-four conversations at once can keep the milter from answering one within the
  // fixture's short time-out on a loaded machine; the answers are what this test is about.
  bridge = std::make_unique<Bridge>("milterPort " + std::to_string(tap->port()) +
                                    " rwTimeout 60 processingThreads 64");
  ASSERT_TRUE(bridge->started()) << bridge->process().stdoutText();
  // The X-Seen value and the new body each repeat the message's subject, so an answer or body
  // landing on the wrong request would show in the checks below.
  milter.setScript(R"({"eom": {"ops": [["addheader", "X-Seen", "$subject"],
                                       ["replacebody", "body of $subject\r\n"]],
                               "result": "accept"}})");
  constexpr int kRequests = 64;
  std::vector<std::string> paths;
  for (int i = 0; i < kRequests; ++i)
    paths.push_back(file("m" + std::to_string(i),
                         message({"Subject: s" + std::to_string(i)}, std::string(3000, 'b'))));
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kRequests; ++i)
    answers.push_back(std::async(std::launch::async, [&, i] {
      // Each request runs on its own thread and gets up to 90000 to answer, more than the bridge's
      // rwTimeout of 60 seconds.
      return bridge->request("FROM: a@b\r\nRCPT: c@d\r\n" + veri(paths[i]), 90000);
    }));
  for (int i = 0; i < kRequests; ++i) {
    std::string subject = "s" + std::to_string(i);
    // Each answer must carry its own subject and each file its own new body, so no two
    // conversations were mixed.
    EXPECT_EQ(answers[i].get(),
              "add_header X-Seen " + subject + "\r\nPASS:%20Continue%20delivery\r\n");
    EXPECT_TRUE(readFile(paths[i]) ==
                message({"Subject: " + subject}, "body of " + subject + "\r\n"))
        << paths[i];
  }
}

// A milter listening on a socket path instead of a port, named to the bridge by milterSocket in
// quotes.
TEST(BridgeLocalSocketTest, MilterOnAUnixDomainSocket) {
  TempDir dir;
  std::string socketPath = dir.file("milter.sock");
  ScriptedMilter milter(socketPath);
  ASSERT_TRUE(milter.started());
  milter.setScript(R"({"eom": {"ops": [["addheader", "X-Local", "yes"]]}})");
  // No milterPort is given, so the conversation can only go over the socket path.
  Bridge bridge("milterSocket \"" + socketPath + "\"");
  ASSERT_TRUE(bridge.started());
  std::string path = dir.file("m");
  writeFile(path, message({"Subject: hi"}, "body\r\n"));
  EXPECT_EQ(bridge.request(kRcpt + veri(path)),
            "add_header X-Local yes\r\nPASS:%20Continue%20delivery\r\n");
  EXPECT_EQ(milter.events("eom").size(), 1u);
}

TEST(BridgeLocalSocketTest, SlowMilterOnAUnixDomainSocketTimesOut) {
  TempDir dir;
  std::string socketPath = dir.file("milter.sock");
  ScriptedMilter milter(socketPath);
  ASSERT_TRUE(milter.started());
  milter.setScript(R"({"sleep": {"envfrom": 5}})");
  Bridge bridge("milterSocket \"" + socketPath + "\" rwTimeout 1");
  ASSERT_TRUE(bridge.started());
  std::string path = dir.file("m");
  writeFile(path, message({"Subject: hi"}, "body\r\n"));
  // Five seconds of sleep at the sender step outlast rwTimeout 1 on the socket path just as over
  // TCP.
  EXPECT_EQ(bridge.request(kRcpt + veri(path)),
            "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  // A local peer has no address to name.
  EXPECT_NE(bridge.logText().find("Error reading socket or socket timed out: \r\n"),
            std::string::npos);
}

// "NONE" in capitals is read as no socket path, so milterPort is used.
TEST(BridgeLocalSocketTest, MilterSocketNoneInCapitalsMeansTcp) {
  ScriptedMilter milter;
  ASSERT_TRUE(milter.started());
  Bridge bridge("milterSocket \"NONE\" milterPort " + std::to_string(milter.port()));
  ASSERT_TRUE(bridge.started());
  std::string path = bridge.files().file("m");
  writeFile(path, message({"Subject: hi"}, "body\r\n"));
  EXPECT_EQ(bridge.request(kRcpt + veri(path)), "PASS:%20Continue%20delivery\r\n");
  EXPECT_EQ(milter.events("eom").size(), 1u);
}

// The bridge starts although the socket path does not exist; only the request finds no milter.
TEST(BridgeLocalSocketTest, MilterSocketPathThatDoesNotExistFailsOnlyAtTheRequest) {
  TempDir dir;
  Bridge bridge("milterSocket \"" + dir.file("nothing.sock") + "\"");
  ASSERT_TRUE(bridge.started());
  EXPECT_EQ(bridge.request(kRcpt + veri(dir.file("m"))),
            "ERROR:%20Could%20not%20connect%20to%20Milter%20implementation\r\n");
}

// A milter whose queue of connections is full (stopped, or overloaded) holds no worker
// beyond the time-out, over a UNIX-domain socket as over TCP: with every worker
// connecting, each request gets its answer, and a PING after them is answered too.
TEST(BridgeConnectTest, MilterWithAFullQueueHoldsNoWorker) {
  // The same check runs once over a socket path and once over TCP; SCOPED_TRACE names which one
  // failed.
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "UNIX-domain socket" : "TCP");
    TempDir dir;
    std::string socketPath = local ? dir.file("milter.sock") : std::string();
    StalledMilter milter(socketPath);
    ASSERT_TRUE(milter.started());
    Bridge bridge((local ? "milterSocket \"" + socketPath + "\""
                         : "milterPort " + std::to_string(milter.port())) +
                  " rwTimeout 1 processingThreads 4");
    ASSERT_TRUE(bridge.started());
    std::string path = dir.file("m");
    writeFile(path, message({"Subject: hi"}, "body\r\n"));
    std::vector<std::future<std::string>> answers;
    // Four requests against four processing threads can occupy every worker at once.
    for (int i = 0; i < 4; ++i)
      answers.push_back(std::async(std::launch::async,
                                   [&] { return bridge.request(kRcpt + veri(path), 20000); }));
    // The pause gives the four requests time to reach the workers before the PING.
    usleep(200000);
    // The PING can only be answered once a worker is free again, so its PONG shows the stalled
    // connects released their workers.
    std::string pong = bridge.request("PING\r\n", 20000);
    for (std::future<std::string>& answer : answers)
      EXPECT_EQ(answer.get(), "ERROR:%20Could%20not%20connect%20to%20Milter%20implementation\r\n");
    EXPECT_EQ(pong, "PONG\r\n");
  }
}

// A milter on a UNIX-domain socket that stops reading while the bridge sends: the
// sending waits at most the time-out, as the receiving does.
TEST(BridgeLocalSocketTest, MilterThatStopsReadingHoldsNoWorker) {
  TempDir dir;
  std::string socketPath = dir.file("milter.sock");
  // The milter stops reading while the bridge still writes; the 2000 is passed as DeafMilter takes
  // it.
  DeafMilter milter(socketPath, 2000);
  ASSERT_TRUE(milter.started());
  Bridge bridge("milterSocket \"" + socketPath + "\" rwTimeout 1");
  ASSERT_TRUE(bridge.started());
  std::string path = dir.file("m");
  // Far more than the connection holds unread.
  writeFile(path, message({"Subject: hi"}, std::string(4 << 20, 'b')));
  // A 4 MiB body is sent so the bridge is still writing when the milter stops reading, and the
  // write must time out.
  EXPECT_EQ(bridge.request(kRcpt + veri(path), 20000),
            "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  // The log names a write failure, not a read one, so the limit applied while sending.
  EXPECT_NE(bridge.logText().find("Error writing socket"), std::string::npos);
}

}  // namespace
}  // namespace zuv::test
