// MilterZuv on its own: the packets it builds, how it decodes the milter's replies,
// and how it reads a message file header by header and in body pieces.
#include "milter/MilterZuv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/LogClient.h"
#include "milter/MilterPacket.h"
#include "support/DaemonProcess.h"

namespace {

using zuv::test::readFile;
using zuv::test::TempDir;
using zuv::test::writeFile;

// Copies exactly dataLength bytes, so embedded NUL separators and terminators are kept for the
// comparisons.
std::string dataOf(const MilterPacket& p) { return std::string(p.data, p.dataLength()); }

// A packet as the milter would send it (owned data).
void reply(MilterPacket& p, char command, const std::string& data) {
  // Resets the packet first, since several tests refill one packet with successive replies. Empty
  // data leaves no buffer and a length of zero.
  p.clear();
  p.command = command;
  if (!data.empty()) {
    // No terminating NUL is added, so data such as "550 unterminated" really reaches the decoder
    // without one.
    p.data = new char[data.size()];
    memcpy(p.data, data.data(), data.size());
  }
  p.setDataLength(static_cast<uint32_t>(data.size()));
}

class MilterZuvTest : public ::testing::Test {
 protected:
  // Each test writes to its own log file in a temporary directory, so logged() searches only this
  // test's output.
  MilterZuvTest() : log("zuvmilter-test") {
    log.setLogType(LogClient::kFile, dir.file("log").c_str());
    log.setLogLevel(2);
  }
  // What the log has written so far (the lines queued before the call, once written).
  std::string logged() {
    (void)log.flush(5000);
    // The file is read only after the flush, so lines queued by the code under test are in it; the
    // flush result is ignored, and a slow flush shows up as a failed search.
    return readFile(dir.file("log"));
  }

  // Declared before log, so the directory is built before, and destroyed after, the log that
  // writes into it.
  TempDir dir;
  LogClient log;
};

TEST_F(MilterZuvTest, OptionsPacketOffersVersionTwoAndAllActions) {
  MilterPacket p;
  EXPECT_EQ(MilterZuv::getOptionsPkg(p), 0);
  EXPECT_EQ(p.command, 'O');
  // The 12 data bytes plus one give the host length of 13; host length is one more than the data
  // length in every packet these tests check.
  EXPECT_EQ(p.hostLength(), 13u);
  EXPECT_EQ(dataOf(p), std::string("\0\0\0\2\0\0\0\x3F\0\0\0\0", 12));
}

TEST_F(MilterZuvTest, ConnectionPacket) {
  struct Case {
    const char* address;
    const char* port;
    std::string data;
  };
  // 60 characters, more than the 47 that are kept: the last case expects only the first 47, then a
  // NUL.
  std::string longAddress(60, '1');
  for (const Case& c : {Case{"10.1.2.3", "2525",
                             std::string("\0"
                                         "4"
                                         "\x09\xDD"
                                         "10.1.2.3\0",
                                         13)},
                        Case{"", "",
                             std::string("\0"
                                         "4"
                                         "\x00\x19"
                                         "127.0.0.1\0",
                                         14)},
                        Case{"", "65536",
                             std::string("\0"
                                         "4"
                                         "\x00\x19"
                                         "127.0.0.1\0",
                                         14)},
                        Case{"", "65537",
                             std::string("\0"
                                         "4"
                                         "\x00\x01"
                                         "127.0.0.1\0",
                                         14)},
                        Case{longAddress.c_str(), "25",
                             std::string("\0"
                                         "4"
                                         "\x00\x19",
                                         4) +
                                 std::string(47, '1') + std::string(1, '\0')}}) {
    MilterZuv zuv(&log);
    // Only the address and port reach the connection packet; the host name passed here appears
    // nowhere in the expected data.
    zuv.setClient("ignored.example", c.address, c.port, "");
    MilterPacket p;
    EXPECT_EQ(zuv.getConnectPackage(p), 0);
    EXPECT_EQ(p.command, 'C');
    EXPECT_EQ(dataOf(p), c.data) << c.address << " " << c.port;
    EXPECT_EQ(p.hostLength(), c.data.size() + 1);
  }
}

TEST_F(MilterZuvTest, EnvelopePackets) {
  MilterZuv zuv(&log);
  std::string longHelo(300, 'h');
  // The 300-character HELO is cut to 255 characters plus a NUL, whereas the request parser refuses
  // values longer than their room.
  zuv.setClient("", "", "", longHelo.c_str());
  MilterPacket p;
  EXPECT_EQ(zuv.getEhloPackage(p), 0);
  EXPECT_EQ(p.command, 'H');
  EXPECT_EQ(dataOf(p), std::string(255, 'h') + std::string(1, '\0'));
  EXPECT_EQ(zuv.getFromPackage(p, "a@b"), 0);
  EXPECT_EQ(p.command, 'M');
  // The sender is wrapped in angle brackets and NUL-terminated, and an empty recipient still
  // becomes "<>".
  EXPECT_EQ(dataOf(p), std::string("<a@b>\0", 6));
  EXPECT_EQ(p.hostLength(), 7u);
  EXPECT_EQ(zuv.getRcptPackage(p, ""), 0);
  EXPECT_EQ(p.command, 'R');
  EXPECT_EQ(dataOf(p), std::string("<>\0", 3));
  // The end-of-headers and end-of-body packets carry no data, hence a host length of 1.
  EXPECT_EQ(zuv.getEOHPackage(p), 0);
  EXPECT_EQ(p.command, 'N');
  EXPECT_EQ(p.hostLength(), 1u);
  EXPECT_EQ(zuv.getEOBPackage(p), 0);
  EXPECT_EQ(p.command, 'E');
  EXPECT_EQ(p.hostLength(), 1u);
}

// One reply sent before the end of the body: the command byte and data, then the state, action and
// custom action numbers and the two texts expected after decoding.
struct ActionCase {
  char command;
  std::string data;
  int state, action, customAction;
  const char* text;    // action text, null for none
  const char* custom;  // custom text, null for none
};

TEST_F(MilterZuvTest, RepliesBeforeTheEndOfTheBody) {
  // For 'y' the first digit picks the action, 4 for a 4xx code and 2 for a 5xx code. The text
  // after the code and one space becomes the custom message, terminated or not; "55" leaves no
  // text and gives an empty message. The unknown 'z' and 'b' leave everything at zero.
  const std::vector<ActionCase> cases = {
      {'a', "", 1, 1, 0, "Continue delivery", nullptr},
      {'c', "", 2, 0, 0, nullptr, nullptr},
      {'d', "", 1, 3, 0, "Discard message", nullptr},
      {'p', "", 4, 0, 0, nullptr, nullptr},
      {'r', "", 3, 2, 0, "Reject message", nullptr},
      {'t', "", 3, 4, 0, "Temporary failure", nullptr},
      {'y', std::string("451 4.7.1 later\0", 16), 3, 4, 4, nullptr, "4.7.1 later"},
      {'y', std::string("550 5.7.1 Spam\0", 15), 3, 2, 2, nullptr, "5.7.1 Spam"},
      {'y', "550 unterminated", 3, 2, 2, nullptr, "unterminated"},
      {'y', "55", 3, 2, 2, nullptr, ""},
      {'z', "whatever", 0, 0, 0, nullptr, nullptr},
      {'b', "", 0, 0, 0, nullptr, nullptr},
  };
  for (const ActionCase& c : cases) {
    // A fresh object per case, since a decoded verdict stays in the object (see the
    // undecoded-reply test below).
    MilterZuv zuv(&log);
    MilterPacket p;
    reply(p, c.command, c.data);
    EXPECT_EQ(zuv.decodeActionResponse(p), 0);
    EXPECT_EQ(zuv.getStateResponse(), c.state) << c.command << c.data;
    EXPECT_EQ(zuv.getActionResponse(), c.action) << c.command << c.data;
    EXPECT_EQ(zuv.getCustomActionResponse(), c.customAction) << c.command << c.data;
    EXPECT_STREQ(zuv.getActionMessage(), c.text) << c.command;
    EXPECT_STREQ(zuv.getCustomActionMessage(), c.custom) << c.command << c.data;
  }
  MilterZuv zuv(&log);
  MilterPacket empty;
  // A packet that was never filled is refused with -1.
  EXPECT_EQ(zuv.decodeActionResponse(empty), -1);
}

// A reply code is a verdict only as a failure (4xx, 5xx): any other is refused by both
// decoders, and changes nothing.
TEST_F(MilterZuvTest, ReplyCodeThatIsNoFailureIsRefused) {
  // Codes starting with 2 or 3, the empty string, a lone NUL and a non-digit first character.
  for (const std::string& code :
       {std::string("250 2.0.0 ok\0", 13), std::string("354"), std::string("", 0),
        std::string("\0", 1), std::string("x50 no")}) {
    MilterZuv zuv(&log);
    MilterPacket p;
    // The reject decoded first gives an earlier verdict. After the refused code, the checks expect
    // state kStateNone, action kActionMatch and no custom message.
    reply(p, 'r', "");
    ASSERT_EQ(zuv.decodeActionResponse(p), 0);
    reply(p, 'y', code);
    EXPECT_EQ(zuv.decodeActionResponse(p), -1) << code;
    EXPECT_EQ(zuv.getStateResponse(), MilterZuv::kStateNone) << code;
    EXPECT_EQ(zuv.getActionResponse(), MilterZuv::kActionMatch) << code;
    EXPECT_EQ(zuv.getCustomActionMessage(), nullptr) << code;
    // 64 bytes is enough here, because a refused reply writes no modification line.
    char line[64];
    EXPECT_EQ(zuv.decodeModificationResponse(p, line, sizeof(line)), -1) << code;
    EXPECT_EQ(zuv.getStateResponse(), MilterZuv::kStateNone) << code;
    EXPECT_EQ(zuv.getCustomActionMessage(), nullptr) << code;
  }
}

TEST_F(MilterZuvTest, UndecodedReplyDoesNotRepeatARefusal) {
  MilterZuv zuv(&log);
  MilterPacket p;
  reply(p, 'r', "");
  EXPECT_EQ(zuv.decodeActionResponse(p), 0);
  EXPECT_EQ(zuv.getStateResponse(), MilterZuv::kStateRejected);
  // 'x' is unknown, so decoding returns 0 but resets the state and the earlier reject is not
  // reported again. The action it set is still read for the final answer.
  reply(p, 'x', "");
  EXPECT_EQ(zuv.decodeActionResponse(p), 0);
  EXPECT_EQ(zuv.getStateResponse(), MilterZuv::kStateNone);
  // The verdict stays for the final answer.
  EXPECT_EQ(zuv.getActionResponse(), MilterZuv::kActionMatch);
}

// One reply sent after the end of the body: the state, modification kind and action expected, and
// the line expected in the output buffer.
struct ModificationCase {
  char command;
  std::string data;
  int state, modification, action;
  std::string line;
};

TEST_F(MilterZuvTest, RepliesAfterTheEndOfTheBody) {
  // A recipient to add keeps its brackets, with space and '%' percent-encoded ("<a b%>" becomes
  // "<a%20b%25>"). A recipient to remove loses its brackets, and data without them gives an empty
  // address. For 'm', an empty value is a removal (5) and any other value is a change (4), each
  // line ending with the index; "\1\0" is shorter than the four-byte index and gives index 0 and
  // an empty name. Verdicts give state 1 and an empty line.
  const std::vector<ModificationCase> cases = {
      {'+', std::string("<a@b>\0", 6), 2, 1, 0, "add_rcpt=<a@b>"},
      {'+', "<a b%>", 2, 1, 0, "add_rcpt=<a%20b%25>"},
      {'-', std::string("<a@b>\0", 6), 2, 2, 0, "rem_rcpt=a@b"},
      {'-', std::string("x\0", 2), 2, 2, 0, "rem_rcpt="},
      {'-', "", 2, 2, 0, "rem_rcpt="},
      {'h', std::string("X-A\0v w\0", 8), 2, 3, 0, "add_header X-A v%20w"},
      {'h', "X-A", 2, 3, 0, "add_header X-A "},
      {'m', std::string("\0\0\0\2Subject\0\0", 13), 2, 5, 0, "rem_header Subject 2"},
      {'m', std::string("\0\0\0\1To\0new\0", 11), 2, 4, 0, "chg_header To new 1"},
      {'m', std::string("\1\0", 2), 2, 5, 0, "rem_header  0"},
      {'a', "", 1, 0, 1, ""},
      {'c', "", 1, 0, 1, ""},
      {'d', "", 1, 0, 3, ""},
      {'r', "", 1, 0, 2, ""},
      {'t', "", 1, 0, 4, ""},
      {'y', std::string("550 5.7.1 no\0", 13), 1, 0, 2, ""},
      {'p', "", 4, 0, 0, ""},
      {'q', std::string("reason\0", 7), 2, 0, 0, ""},
      // An inserted header is added; its position (the first four bytes) is not kept.
      {'i', std::string("\0\0\0\0X\0y\0", 8), 2, 3, 0, "add_header X y"},
      {'i', std::string("\0\0\0\3DKIM-Signature\0v=1; a=rsa\0", 31), 2, 3, 0,
       "add_header DKIM-Signature v=1;%20a=rsa"},
      {'i', std::string("\0\0", 2), 2, 3, 0, "add_header  "},
  };
  for (const ModificationCase& c : cases) {
    MilterZuv zuv(&log);
    MilterPacket p;
    reply(p, c.command, c.data);
    char line[12288];
    // "stale" is written first so each check proves the decoder overwrote the buffer, even with
    // the empty line of a reply that changes nothing.
    strcpy(line, "stale");
    EXPECT_EQ(zuv.decodeModificationResponse(p, line, sizeof(line)), 0);
    EXPECT_EQ(zuv.getStateResponse(), c.state) << c.command;
    EXPECT_EQ(zuv.getModificationResponse(), c.modification) << c.command;
    EXPECT_EQ(zuv.getActionResponse(), c.action) << c.command;
    EXPECT_EQ(std::string(line), c.line) << c.command;
  }
}

TEST_F(MilterZuvTest, UndecodedReplyAfterAModificationSendsNothing) {
  MilterZuv zuv(&log);
  MilterPacket p;
  char line[12288];
  reply(p, 'h', std::string("X-A\0v\0", 6));
  EXPECT_EQ(zuv.decodeModificationResponse(p, line, sizeof(line)), 0);
  EXPECT_EQ(zuv.getModificationResponse(), MilterZuv::kModAddHeader);
  // Even with insert-shaped data, the unknown 'x' must clear both the modification kind and the
  // state left by the added header, so nothing is sent for it.
  reply(p, 'x', std::string("\0\0\0\0X\0y\0", 8));
  EXPECT_EQ(zuv.decodeModificationResponse(p, line, sizeof(line)), 0);
  EXPECT_EQ(zuv.getModificationResponse(), MilterZuv::kModNone);
  EXPECT_EQ(zuv.getStateResponse(), MilterZuv::kStateNone);
}

// A modification line may take the whole line buffer, its name and value together; one
// that still does not fit is refused whole (never cut), logged with the field that broke it.
TEST_F(MilterZuvTest, ModificationLineTakesTheWholeBufferAndIsNeverCut) {
  // fits leaves 64 bytes of the 12288-byte buffer for the prefix, name, spaces and index. tooLong
  // is the whole buffer size by itself, so no line holding it can fit.
  const std::string fits(12288 - 64, 'v');
  const std::string tooLong(12288, 'v');
  struct Case {
    char command;
    std::string data;
    int result;
    std::string line;
    const char* logged;  // the error when refused
  };
  // Index 1 as four big-endian bytes, as the 'i' and 'm' data carry before the header name.
  const std::string at1("\0\0\0\1", 4);
  const std::string nul(1, '\0');
  const Case cases[] = {
      {'h', "X-Sig" + nul + fits + nul, 0, "add_header X-Sig " + fits, nullptr},
      {'i', at1 + "X-Sig" + nul + fits + nul, 0, "add_header X-Sig " + fits, nullptr},
      {'m', at1 + "X-Sig" + nul + fits + nul, 0, "chg_header X-Sig " + fits + " 1", nullptr},
      {'+', fits, 0, "add_rcpt=" + fits, nullptr},
      {'h', "X-Sig" + nul + tooLong + nul, MilterZuv::kLineTooLong, "",
       "Header value exceedes buffer size"},
      {'i', at1 + "X-Sig" + nul + tooLong + nul, MilterZuv::kLineTooLong, "",
       "Header value exceedes buffer size"},
      {'m', at1 + "X-Sig" + nul + tooLong + nul, MilterZuv::kLineTooLong, "",
       "Header value exceedes buffer size"},
      // Each byte of a space encoded is three: 4100 spaces do not fit.
      {'h', "X-Sig" + nul + std::string(4100, ' ') + nul, MilterZuv::kLineTooLong, "",
       "Header value exceedes buffer size"},
      {'m', at1 + tooLong + nul + nul, MilterZuv::kLineTooLong, "",
       "Header name exceedes buffer size"},
      {'h', tooLong + nul + "v" + nul, MilterZuv::kLineTooLong, "",
       "Header name exceedes buffer size"},
      {'+', tooLong, MilterZuv::kLineTooLong, "", "Recipient name exceedes buffer size"},
      {'-', "<" + tooLong + ">", MilterZuv::kLineTooLong, "",
       "Recipient name exceedes buffer size"},
  };
  for (const Case& c : cases) {
    MilterZuv zuv(&log);
    MilterPacket p;
    reply(p, c.command, c.data);
    char line[12288];
    // Empties the log before each case, so the search below sees only this case's messages.
    writeFile(dir.file("log"), "");
    EXPECT_EQ(zuv.decodeModificationResponse(p, line, sizeof(line)), c.result) << c.command;
    // A refused line leaves the buffer empty, not holding a partial line.
    EXPECT_EQ(std::string(line), c.line) << c.command;
    // A refusal must log the field that overflowed, and an accepted line must log no overflow
    // message at all.
    if (c.logged != nullptr)
      EXPECT_NE(logged().find(std::string("[ERROR] ") + c.logged), std::string::npos)
          << c.command << " " << c.logged;
    else
      EXPECT_EQ(logged().find("exceedes"), std::string::npos) << c.command;
  }
}

// The mail server takes header values folded with CR LF: an LF that no CR precedes (as
// libmilter milters fold) becomes CR LF; what already is CR LF stays as it is.
TEST_F(MilterZuvTest, HeaderValueFoldedWithLfAloneComesWithCrLf) {
  struct Case {
    std::string value;
    std::string encoded;
  };
  // Trace of the last case: each LF without a CR before it gets one, the existing CR LF is kept,
  // and the lone CR before that CR LF is kept as %0D. Only then is the whole value
  // percent-encoded.
  const Case cases[] = {
      {"v=1; a=rsa-sha256;\n\tb=abc", "v=1;%20a=rsa-sha256;%0D%0A%09b=abc"},
      {"one\r\n two", "one%0D%0A%20two"},
      {"\nlead", "%0D%0Alead"},
      {"a\n\n b\r\r\n c\n", "a%0D%0A%0D%0A%20b%0D%0D%0A%20c%0D%0A"},
  };
  const std::string nul(1, '\0');
  for (const Case& c : cases) {
    for (char command : {'h', 'i', 'm'}) {
      MilterZuv zuv(&log);
      MilterPacket p;
      // 'i' and 'm' carry index 2 before the name and 'h' carries none; only the change line ends
      // with the index.
      std::string position = command == 'h' ? "" : std::string("\0\0\0\2", 4);
      reply(p, command, position + "X-F" + nul + c.value + nul);
      char line[12288];
      EXPECT_EQ(zuv.decodeModificationResponse(p, line, sizeof(line)), 0);
      std::string expected = (command == 'm' ? "chg_header X-F " : "add_header X-F ") + c.encoded +
                             (command == 'm' ? " 2" : "");
      EXPECT_EQ(std::string(line), expected) << command;
    }
  }
}

// Reads every header packet of `content`; returns the data of each, "END" at the end
// of the headers or "ERROR" on a failure.
std::vector<std::string> headersOf(LogClient* log, const std::string& path,
                                   const std::string& content, long* bodyOffset = nullptr) {
  // The loop also ends when the header section or the file runs out, and then the list ends with
  // neither END nor ERROR.
  writeFile(path, content);
  MilterZuv zuv(log);
  std::vector<std::string> out;
  if (zuv.openMessage(path.c_str()) != 0) return {"OPEN"};
  while (zuv.isHeadersSection() && !zuv.isEOF()) {
    MilterPacket p;
    int result = zuv.getNextHeader(p);
    if (result == 1) {
      out.push_back("END");
      break;
    }
    if (result != 0) {
      out.push_back("ERROR");
      break;
    }
    EXPECT_EQ(p.command, 'L');
    // Each header packet is the name, a NUL, the value and a NUL.
    EXPECT_EQ(p.hostLength(), p.dataLength() + 1);
    out.push_back(dataOf(p));
  }
  // Read after the loop, so the offset is where header reading stopped.
  if (bodyOffset != nullptr) *bodyOffset = zuv.getBodyOffset();
  return out;
}

TEST_F(MilterZuvTest, HeadersAreReadOneByOne) {
  struct Case {
    std::string file;
    std::vector<std::string> packets;
    long bodyOffset;
  };
  using S = std::string;
  // Name and value split at the first colon, and one following space is dropped ("X:  two" keeps "
  // two"). Continuation lines starting with a tab or space stay in the value with their CR LF. A
  // bare LF does not end a header, so "A: 1\nB: 2" is one header. The offset is the byte after the
  // blank line, e.g. 13+2 = 15 for the first case; a file that ends right after its last header
  // gives END with the offset at the end of the file.
  const std::vector<Case> cases = {
      {"Subject: hi\r\n\r\nbody", {S("Subject\0hi\0", 11), "END"}, 15},
      {"Subject:hi\r\n\r\n", {S("Subject\0hi\0", 11), "END"}, 14},
      {"X:  two\r\n\r\n", {S("X\0 two\0", 7), "END"}, 11},
      {"F: a\r\n\tb\r\n c\r\nG: d\r\n\r\n",
       {S("F\0a\r\n\tb\r\n c\0", 12), S("G\0d\0", 4), "END"},
       22},
      {"\r\nbody", {"END"}, 2},
      {"A: 1\r\nB: 2\r\n",
       {S("A\0"
          "1\0",
          4),
        S("B\0"
          "2\0",
          4),
        "END"},
       12},
      {"A: 1\nB: 2\r\n\r\n",
       {S("A\0"
          "1\nB: 2\0",
          9),
        "END"},
       13},
      // A line that begins with a NUL byte is passed over and stays in the headers.
      {S("\0x\r\nA: 1\r\n\r\n", 12),
       {S("A\0"
          "1\0",
          4),
        "END"},
       12},
      {S("A: 1\r\n\0x\r\n\0\r\nB: 2\r\n\r\nbody", 25),
       {S("A\0"
          "1\0",
          4),
        S("B\0"
          "2\0",
          4),
        "END"},
       21},
      {"\nA: 1\r\n\r\n", {"ERROR"}, 0},
      {"NoColon\r\n\r\n", {"ERROR"}, 0},
      // Its text reaches the log, where its bare LF must not start a line of its own.
      {"Sender-Wrote\nForged line\r\n\r\n", {"ERROR"}, 0},
      {"A: 1", {"ERROR"}, 0},
      {"A: " + std::string(40000, 'x') + "\r\n\r\n", {"ERROR"}, 0},
  };
  for (const Case& c : cases) {
    long offset = -1;
    // The offset starts at -1 so an unset value would show, and it is checked only when reading
    // reached END.
    EXPECT_EQ(headersOf(&log, dir.file("msg"), c.file, &offset), c.packets) << c.file;
    if (c.packets.back() == "END") {
      EXPECT_EQ(offset, c.bodyOffset) << c.file;
    }
  }
  std::string text = logged();
  EXPECT_NE(text.find("Invalid header in file (NOCRLF): " + dir.file("msg")), std::string::npos);
  EXPECT_NE(text.find("Invalid header: NoColon"), std::string::npos);
  // The bare LF is logged as "#012", so the forged text cannot begin a log line of its own; the
  // next check confirms no raw "\nForged" is in the log.
  EXPECT_NE(text.find("Invalid header: Sender-Wrote#012Forged line\r\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("\nForged"), std::string::npos) << text;
  EXPECT_NE(text.find("Invalid header in file: " + dir.file("msg")), std::string::npos);
}

TEST_F(MilterZuvTest, HeaderSectionLongerThanOneWindow) {
  // 700 headers of 100 bytes: the header section spans three 32767-byte windows, and
  // headers straddle the windows' ends.
  std::string section;
  std::vector<std::string> expected;
  // For "X-H0" the value is 100-4-4 = 92 letters, so the line with ": " and CR LF is 100 bytes.
  // 700 such lines make 70000 bytes, which needs three 32767-byte windows.
  for (int i = 0; i < 700; ++i) {
    std::string name = "X-H" + std::to_string(i);
    std::string value(100 - name.size() - 4, static_cast<char>('a' + i % 26));
    section += name + ": " + value + "\r\n";
    expected.push_back(name + std::string(1, '\0') + value + std::string(1, '\0'));
  }
  section += "\r\n";
  expected.push_back("END");
  long offset = -1;
  EXPECT_EQ(headersOf(&log, dir.file("msg"), section + "the body\r\n", &offset), expected);
  // The offset equals the section size including the blank line, so the body starts right after
  // it.
  EXPECT_EQ(offset, static_cast<long>(section.size()));

  MilterZuv zuv(&log);
  ASSERT_EQ(zuv.openMessage(dir.file("msg").c_str()), 0);
  MilterPacket p;
  // Drains the headers until a non-zero result; the body read after this must start at "the body",
  // not inside the headers.
  while (zuv.getNextHeader(p) == 0) {
  }
  ASSERT_EQ(zuv.getNextBodySection(p), 0);
  EXPECT_EQ(dataOf(p), "the body\r\n");
}

TEST_F(MilterZuvTest, BodyIsReadInPiecesOfAtMost8192Bytes) {
  // Sizes around the 8192-byte piece: 0 gives no piece, 8192 exactly one, 8193 two, and 20000
  // gives (20000+8191)/8192 = 3.
  for (size_t size : {size_t(0), size_t(1), size_t(8192), size_t(8193), size_t(20000)}) {
    std::string body(size, 'b');
    // Every 97th byte differs, so a piece read out of order or shifted fails the equality check.
    for (size_t i = 0; i < size; i += 97) body[i] = static_cast<char>('a' + i % 26);
    writeFile(dir.file("msg"), "Subject: x\r\n\r\n" + body);
    MilterZuv zuv(&log);
    ASSERT_EQ(zuv.openMessage(dir.file("msg").c_str()), 0);
    MilterPacket p;
    ASSERT_EQ(zuv.getNextHeader(p), 0);
    // The second call reaches the blank line and returns 1, which leaves reading at the body.
    ASSERT_EQ(zuv.getNextHeader(p), 1);
    std::string read;
    size_t pieces = 0;
    while (!zuv.isEOF()) {
      int result = zuv.getNextBodySection(p);
      // 1 marks the end of the body; for the empty body it comes on the first call.
      if (result == 1) break;
      ASSERT_EQ(result, 0);
      EXPECT_EQ(p.command, 'B');
      EXPECT_LE(p.dataLength(), 8192u);
      read += dataOf(p);
      ++pieces;
    }
    EXPECT_EQ(read, body);
    EXPECT_EQ(pieces, (size + 8191) / 8192) << size;
    EXPECT_EQ(zuv.closeMessage(), 0);
  }
}

TEST_F(MilterZuvTest, MissingMessageFileIsLogged) {
  MilterZuv zuv(&log);
  // The missing file gives -1 and is logged with its path. replaceBody (returning 0) and
  // discardBody are then still called on an object with no open file.
  EXPECT_EQ(zuv.openMessage(dir.file("absent").c_str()), -1);
  EXPECT_NE(logged().find("Could not open message file: " + dir.file("absent")), std::string::npos);
  EXPECT_EQ(zuv.replaceBody(), 0);
  zuv.discardBody();
}

}  // namespace
