// zuvmilter against a protocol emulator, for the replies that libmilter never sends:
// protocol flags that skip steps, a header refused while the conversation goes on,
// a 2xx reply code, replace-body data before the end of the body and before each
// verdict, insert-header replies, replies that are not decoded, oversized and exactly
// maximal packets, replies split into pieces; a message file swapped before its body
// is replaced, a disk too full for the new body, a stop while a body is collected.
// In private namespaces of its own, where it mounts a disk.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MilterPeers.h"
#include "support/Ext4Disk.h"
#include "support/PrivateNamespace.h"

namespace zuv::test {
namespace {

using Replies = std::map<char, std::vector<std::string>>;

// Answers with `replies` for the commands it names, and as a plain accepting milter
// with `flags` otherwise.
MilterEmulator::Responder scripted(Replies replies, uint32_t flags = 0) {
  return [replies, flags](const WirePacket& in) {
    auto found = replies.find(in.command);
    if (found != replies.end()) return found->second;
    return MilterEmulator::standard(in, flags);
  };
}

// Answers the `nth` packet of `command` with `reply`, and as a plain accepting milter
// otherwise.
MilterEmulator::Responder replyToNth(char command, int nth, std::string reply) {
  auto seen = std::make_shared<int>(0);
  return [command, nth, reply, seen](const WirePacket& in) -> std::vector<std::string> {
    if (in.command == command && ++*seen == nth) return {reply};
    return MilterEmulator::standard(in);
  };
}

// Waits up to 30 s for `path` to exist; whether it does.
bool appears(const std::string& path) {
  struct stat info;
  for (int i = 0; i < 3000; ++i) {
    if (lstat(path.c_str(), &info) == 0) return true;
    usleep(10000);
  }
  return false;
}

std::string header(const std::string& name, const std::string& value) {
  return wirePacket('h', name + std::string(1, '\0') + value + std::string(1, '\0'));
}

class EmulatedMilterTest : public ::testing::Test {
 protected:
  void start(MilterEmulator::Responder responder, int pauseMs = 0, int rwTimeout = 2) {
    emulator = std::make_unique<MilterEmulator>(std::move(responder), pauseMs);
    bridge = std::make_unique<Bridge>("milterPort " + std::to_string(emulator->port()) +
                                      " rwTimeout " + std::to_string(rwTimeout));
    ASSERT_TRUE(bridge->started());
    path = bridge->files().file("msg");
    original = message({"Subject: hi", "X-Second: two"}, "line one\r\nline two\r\n");
    writeFile(path, original);
  }

  std::string ask(const std::string& envelope = "RCPT: r@x\r\n") {
    return bridge->request(envelope + "VERI: " + path + "\r\n");
  }

  std::string commands() {
    std::string letters;
    for (const WirePacket& p : emulator->received()) letters.push_back(p.command);
    return letters;
  }

  std::unique_ptr<MilterEmulator> emulator;
  std::unique_ptr<Bridge> bridge;
  std::string path;
  std::string original;
};

TEST_F(EmulatedMilterTest, ProtocolFlagsSkipTheirSteps) {
  struct Case {
    uint32_t flags;
    const char* sent;
  };
  // 0x42 skips HELO and end of headers; 0x7F leaves only the end of the body.
  for (const Case& c : {Case{0x42, "OCMRLLBE"}, Case{0x7F, "OE"}, Case{0x08, "OCHMLLNBE"},
                        Case{0x10, "OCHMRLLNE"}}) {
    start(scripted({}, c.flags));
    EXPECT_EQ(ask(), "PASS:%20Continue%20delivery\r\n") << c.flags;
    EXPECT_EQ(commands(), c.sent) << c.flags;
  }
}

TEST_F(EmulatedMilterTest, SkippedHeaderStepStillOpensTheMessageFile) {
  start(scripted({}, 0x7F));
  std::string missing = bridge->files().file("missing");
  EXPECT_EQ(bridge->request("RCPT: r@x\r\nVERI: " + missing + "\r\n"),
            "ERROR:%20Could%20not%20open%20message%20file\r\n");
  EXPECT_EQ(commands(), "O");
}

// Without the header step (and without the body step too) the header section is still
// found: the milter gets the body alone, and a new body replaces the body alone.
TEST_F(EmulatedMilterTest, SkippedHeaderStepSendsAndReplacesTheBodyAlone) {
  struct Case {
    uint32_t flags;
    const char* sent;
  };
  for (const Case& c : {Case{0x20, "OCHMRNBE"}, Case{0x30, "OCHMRNE"}, Case{0x60, "OCHMRBE"}}) {
    start(scripted({{'E', {wirePacket('b', "new\r\n"), wirePacket('a')}}}, c.flags));
    EXPECT_EQ(ask(), "PASS:%20Continue%20delivery\r\n") << c.flags;
    ASSERT_EQ(commands(), c.sent) << c.flags;
    for (const WirePacket& p : emulator->received()) {
      if (p.command == 'B') {
        EXPECT_EQ(p.data, "line one\r\nline two\r\n") << c.flags;
      }
    }
    EXPECT_EQ(readFile(path), message({"Subject: hi", "X-Second: two"}, "new\r\n")) << c.flags;
  }
}

// A verdict at a header ends the conversation as the same verdict at the body does:
// no header is removed, and nothing more is sent to the milter.
TEST_F(EmulatedMilterTest, VerdictAtAHeaderEndsTheConversation) {
  struct Case {
    std::string reply;
    const char* answer;
  };
  const Case cases[] = {
      {wirePacket('r'), "MATCH:%20Reject%20message\r\n"},
      {wirePacket('t'), "ERROR:%20<TemporaryError>%20Temporary%20failure\r\n"},
      {wirePacket('y', std::string("550 5.7.1 bad header\0", 21)),
       "MATCH:%205.7.1%20bad%20header\r\n"},
      {wirePacket('y', std::string("451 4.7.1 later\0", 16)),
       "ERROR:%20<TemporaryError>%204.7.1%20later\r\n"},
      {wirePacket('d'), "DISCARD:%20Discard%20message\r\n"},
  };
  for (const Case& c : cases) {
    start(replyToNth('L', 2, c.reply));
    EXPECT_EQ(ask(), c.answer);
    EXPECT_EQ(commands(), "OCHMRLL") << c.answer;
  }
}

// A temporary failure of one recipient is one for the whole message; a recipient
// refused for good is removed and the conversation goes on.
TEST_F(EmulatedMilterTest, TemporaryFailureOfARecipientIsOneForTheMessage) {
  struct Case {
    std::string reply;
    const char* answer;
    const char* sent;
  };
  const Case cases[] = {
      {wirePacket('t'), "ERROR:%20<TemporaryError>%20Temporary%20failure\r\n", "OCHMR"},
      {wirePacket('y', std::string("451 4.2.1 mailbox busy\0", 23)),
       "ERROR:%20<TemporaryError>%204.2.1%20mailbox%20busy\r\n", "OCHMR"},
      {wirePacket('r'), "rem_rcpt=one\r\nPASS:%20Continue%20delivery\r\n", "OCHMRRLLNBE"},
      {wirePacket('y', std::string("550 5.1.1 unknown\0", 18)),
       "rem_rcpt=one\r\nPASS:%20Continue%20delivery\r\n", "OCHMRRLLNBE"},
  };
  for (const Case& c : cases) {
    start(replyToNth('R', 1, c.reply));
    EXPECT_EQ(ask("RCPT: one two\r\n"), c.answer);
    EXPECT_EQ(commands(), c.sent) << c.answer;
  }
}

// The mail server takes header values folded with CR LF: a value folded with LF alone,
// as libmilter milters fold it, reaches it with CR LF.
TEST_F(EmulatedMilterTest, HeaderValueFoldedWithLfAloneComesWithCrLf) {
  start(scripted({{'E',
                   {wirePacket('i', std::string("\0\0\0\0DKIM-Signature\0v=1;\n\tb=x\0", 29)),
                    wirePacket('m', std::string("\0\0\0\1Subject\0new\r\n old\nend\0", 26)),
                    wirePacket('a')}}}));
  EXPECT_EQ(ask(), "add_header DKIM-Signature v=1;%0D%0A%09b=x\r\n"
                   "chg_header Subject new%0D%0A%20old%0D%0Aend 1\r\n"
                   "PASS:%20Continue%20delivery\r\n");
}

// A header value is passed whole as long as its line holds it (12288 bytes); one longer
// ends the request with the error answer, without a line for it, with the file as it
// was, whatever comes after it.
TEST_F(EmulatedMilterTest, LongHeaderValueIsPassedWholeOrTheRequestFails) {
  const std::string value(6000, 'v');
  start(scripted({{'E', {header("X-Long", value), wirePacket('a')}}}));
  EXPECT_EQ(ask(), "add_header X-Long " + value + "\r\nPASS:%20Continue%20delivery\r\n");

  const std::string spaces(5000, ' ');  // 15000 bytes once encoded
  start(scripted({{'E',
                   {header("X-Before", "v"), wirePacket('b', "NEW\r\n"), header("X-Long", spaces),
                    header("X-After", "w"), wirePacket('a')}}}));
  EXPECT_EQ(ask(), "add_header X-Before v\r\n"
                   "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  EXPECT_EQ(readFile(path), original);
  struct stat info;
  EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0);
  EXPECT_NE(bridge->logText().find("Header value exceedes buffer size"), std::string::npos);
}

// A replace-body packet without data is a new body with nothing in it.
TEST_F(EmulatedMilterTest, ReplaceBodyWithoutDataEmptiesTheBody) {
  start(scripted({{'E', {wirePacket('b'), wirePacket('a')}}}));
  EXPECT_EQ(ask(), "PASS:%20Continue%20delivery\r\n");
  EXPECT_EQ(readFile(path), message({"Subject: hi", "X-Second: two"}, ""));
  struct stat info;
  EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0);
}

// What the milter did not ask for at the negotiation (its actions say no) is left out:
// no line for it, no new body, logged once; the verdict stands.
TEST_F(EmulatedMilterTest, ModificationThatWasNotNegotiatedIsLeftOut) {
  struct Case {
    uint32_t actions;
    const char* answer;
    bool replaced;
  };
  const Case cases[] = {
      {0x00, "PASS:%20Continue%20delivery\r\n", false},
      // Add headers and change the body only.
      {0x03, "add_header X-A v\r\nadd_header X-I w\r\nPASS:%20Continue%20delivery\r\n", true},
      // Recipients and header changes only.
      {0x1C,
       "add_rcpt=<n@x>\r\nrem_rcpt=o@x\r\nchg_header Subject s 1\r\n"
       "PASS:%20Continue%20delivery\r\n",
       false},
  };
  for (const Case& c : cases) {
    start(
        scripted({{'O', {wirePacket('O', words(2, c.actions, 0))}},
                  {'E',
                   {header("X-A", "v"), wirePacket('i', std::string("\0\0\0\1X-I\0w\0", 10)),
                    wirePacket('b', "NEW\r\n"), wirePacket('+', std::string("<n@x>\0", 6)),
                    wirePacket('-', std::string("<o@x>\0", 6)),
                    wirePacket('m', std::string("\0\0\0\1Subject\0s\0", 14)), wirePacket('a')}}}));
    EXPECT_EQ(ask(), c.answer) << c.actions;
    EXPECT_EQ(readFile(path),
              c.replaced ? message({"Subject: hi", "X-Second: two"}, "NEW\r\n") : original)
        << c.actions;
    std::string log = bridge->logText();
    size_t first = log.find("without having negotiated it: left out");
    EXPECT_NE(first, std::string::npos) << c.actions;
    EXPECT_EQ(log.find("without having negotiated it", first + 1), std::string::npos) << c.actions;
  }
}

// A milter that keeps sending progress replies after the end of the body holds the
// request no longer than ten times the time-out; the new body it sent is dropped.
TEST_F(EmulatedMilterTest, EndlessProgressRepliesEndInTheErrorAnswer) {
  std::vector<std::string> replies = {wirePacket('b', "NEW\r\n")};
  for (int i = 0; i < 400; ++i) replies.push_back(wirePacket('p'));  // 100 s at 250 ms
  replies.push_back(wirePacket('a'));
  start(scripted({{'E', replies}}), 250, 1);
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge->request("RCPT: r@x\r\nVERI: " + path + "\r\n", 120000),
            "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
  EXPECT_EQ(readFile(path), original);
  EXPECT_NE(bridge->logText().find("Milter gave no verdict within 10 s of the end of the body"),
            std::string::npos);
  // The same before the end of the body: progress replies to one step.
  std::vector<std::string> progress;
  for (int i = 0; i < 400; ++i) progress.push_back(wirePacket('p'));
  progress.push_back(wirePacket('c'));
  start(scripted({{'H', progress}}), 250, 1);
  begun = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge->request("RCPT: r@x\r\nVERI: " + path + "\r\n", 120000),
            "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
  EXPECT_EQ(commands(), "OCH");
}

// Every packet comes whole within the time-out: one trickled in byte by byte is cut
// off, a replace-body packet too, and the file stays as it was.
TEST_F(EmulatedMilterTest, PacketTrickledInIsBoundAsAWhole) {
  for (char command : {'b', 'h'}) {
    std::string packet = command == 'b' ? wirePacket('b', std::string(600, 'n'))
                                        : header("X-Slow", std::string(600, 's'));
    std::vector<std::string> bytes;
    for (char c : packet) bytes.push_back(std::string(1, c));  // 6 s at 10 ms a byte
    bytes.push_back(wirePacket('a'));
    start(scripted({{'E', bytes}}), 10, 2);
    EXPECT_EQ(ask(), "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n") << command;
    EXPECT_EQ(readFile(path), original) << command;
  }
}

// The mail server gives up (its own time limit) and closes the connection before the
// milter accepts with a new body: nobody takes the answer, so the file stays as it
// was, for the next attempt to filter the message as it came.
TEST_F(EmulatedMilterTest, NewBodyIsDroppedWhenTheMailServerHasGone) {
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  start(
      [gate](const WirePacket& in) -> std::vector<std::string> {
        if (in.command != 'E') return MilterEmulator::standard(in);
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->changed.wait_for(hold, std::chrono::seconds(30), [&] { return gate->open; });
        return {header("X-A", "v"), wirePacket('b', "NEW\r\n"), wirePacket('a')};
      },
      0, 5);
  int fd = connectTo("127.0.0.1", bridge->port());
  ASSERT_GE(fd, 0);
  std::string request = "RCPT: r@x\r\nVERI: " + path + "\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  for (int i = 0; i < 3000 && commands().find('E') == std::string::npos; ++i) usleep(10000);
  ASSERT_EQ(commands(), "OCHMRLLNBE");
  close(fd);
  {
    std::lock_guard<std::mutex> guard(gate->lock);
    gate->open = true;
  }
  gate->changed.notify_all();
  const std::string gone = "Mail server closed the connection before the verdict";
  for (int i = 0; i < 3000 && bridge->logText().find(gone) == std::string::npos; ++i) usleep(10000);
  EXPECT_NE(bridge->logText().find(gone), std::string::npos);
  EXPECT_EQ(readFile(path), original);
  struct stat info;
  EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0);
  // A mail server that half-closes after its request still takes the answer.
  EXPECT_EQ(ask(), "add_header X-A v\r\nPASS:%20Continue%20delivery\r\n");
  EXPECT_EQ(readFile(path), message({"Subject: hi", "X-Second: two"}, "NEW\r\n"));
}

// The folder of the message renamed while a new body is collected: the collecting file
// is removed in that folder, under its new name.
TEST_F(EmulatedMilterTest, CollectingFileIsRemovedAfterItsFolderIsRenamed) {
  // A replace-body packet, then nothing: the bridge waits out its time-out.
  start(scripted({{'E', {wirePacket('b', "NEW\r\n")}}}), 0, 2);
  const std::string box = bridge->files().file("box");
  const std::string moved = bridge->files().file("moved");
  ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
  path = box + "/msg";
  ASSERT_TRUE(writeFile(path, original));
  std::string answer;
  std::thread request([&] { answer = ask(); });
  EXPECT_TRUE(appears(path + ".mtemp")) << "the new body is being collected";
  struct stat info;
  ASSERT_EQ(rename(box.c_str(), moved.c_str()), 0);
  request.join();
  EXPECT_EQ(answer, "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  EXPECT_NE(lstat((moved + "/msg.mtemp").c_str(), &info), 0);
  EXPECT_EQ(readFile(moved + "/msg"), original);
}

// A reply code that is no failure (2xx) is no verdict a milter may give: wherever it
// comes, it is a protocol error, with no line before it for the step it answers and
// the message file unchanged.
TEST_F(EmulatedMilterTest, ReplyCodeThatIsNoFailureIsAProtocolError) {
  const std::string ok = wirePacket('y', std::string("250 2.0.0 fine\0", 15));
  const std::string kError = "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n";
  struct Case {
    const char* what;
    Replies replies;
    const char* answer;  // the lines before the error
    const char* sent;
  };
  const Case cases[] = {
      {"to the sender", {{'M', {ok}}}, "", "OCHM"},
      {"to a recipient", {{'R', {ok}}}, "", "OCHMR"},
      {"after a refused recipient",
       {{'R', {wirePacket('r')}}, {'N', {ok}}},
       "rem_rcpt=r@x\r\n",
       "OCHMRLLN"},
      {"after the end of the body",
       {{'E', {header("X-A", "v"), wirePacket('b', "new\r\n"), ok}}},
       "add_header X-A v\r\n",
       "OCHMRLLNBE"},
  };
  for (const Case& c : cases) {
    start(scripted(c.replies));
    EXPECT_EQ(ask(), c.answer + kError) << c.what;
    EXPECT_EQ(commands(), c.sent) << c.what;
    EXPECT_EQ(readFile(path), original) << c.what;
    EXPECT_NE(bridge->logText().find("Error decoding response from milter implementation"),
              std::string::npos)
        << c.what;
  }
}

// A new body is put in place only when the milter lets the message go on; refused,
// dropped or failed for now, the message keeps the body it was judged with, for the
// next attempt too.
TEST_F(EmulatedMilterTest, NewBodyOnlyForAMessageThatGoesOn) {
  struct Case {
    std::string verdict;
    const char* answer;
    bool replaced;
  };
  const Case cases[] = {
      {wirePacket('a'), "PASS:%20Continue%20delivery\r\n", true},
      {wirePacket('c'), "PASS:%20Continue%20delivery\r\n", true},
      {wirePacket('t'), "ERROR:%20<TemporaryError>%20Temporary%20failure\r\n", false},
      {wirePacket('r'), "MATCH:%20Reject%20message\r\n", false},
      {wirePacket('d'), "DISCARD:%20Discard%20message\r\n", false},
      {wirePacket('y', std::string("451 4.3.0 later\0", 16)),
       "ERROR:%20<TemporaryError>%204.3.0%20later\r\n", false},
      {wirePacket('y', std::string("550 5.7.1 no\0", 13)), "MATCH:%205.7.1%20no\r\n", false},
  };
  for (const Case& c : cases) {
    start(scripted({{'E', {wirePacket('b', "NEW "), wirePacket('b', "BODY\r\n"), c.verdict}}}));
    EXPECT_EQ(ask(), c.answer);
    EXPECT_EQ(readFile(path),
              c.replaced ? message({"Subject: hi", "X-Second: two"}, "NEW BODY\r\n") : original)
        << c.answer;
    struct stat info;
    EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0) << c.answer;
    EXPECT_NE(lstat((path + ".qtemp").c_str(), &info), 0) << c.answer;
  }
}

// A new body that cannot be put in place ends the request at once with an error that
// names the cause: no later verdict passes the message with its old body, and no later
// modification line is sent.
TEST_F(EmulatedMilterTest, FailedReplacementOnAFullDiskEndsTheRequestWithItsCause) {
  TempDir dir;
  ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k"), 0);
  // The new body fits the disk once, in its collecting file, but not twice.
  const std::string body(40 * 1024, 'n');
  start(scripted({{'E',
                   {header("X-Before", "v"), wirePacket('b', body), wirePacket('a'),
                    header("X-After", "w"), wirePacket('a')}}}));
  path = dir.file("msg");
  ASSERT_TRUE(writeFile(path, original));
  EXPECT_EQ(
      ask(),
      "add_header X-Before v\r\n"
      "ERROR:%20Could%20not%20replace%20message%20body%20(No%20space%20left%20on%20device)\r\n");
  EXPECT_EQ(readFile(path), original);
  struct stat info;
  EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0);
  EXPECT_NE(lstat((path + ".qtemp").c_str(), &info), 0);
  // The disk fills while the new body is still being collected: the same answer.
  const std::string bigger(100 * 1024, 'n');
  start(scripted({{'E', {wirePacket('b', bigger), wirePacket('a')}}}));
  path = dir.file("msg");
  EXPECT_EQ(
      ask(),
      "ERROR:%20Could%20not%20replace%20message%20body%20(No%20space%20left%20on%20device)\r\n");
  EXPECT_EQ(readFile(path), original);
  EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0);
  umount2(dir.path().c_str(), MNT_DETACH);
}

// A milter that takes recipients never answers a message without one: such a request
// is refused at once, before any milter is contacted, whatever its flags would be.
TEST_F(EmulatedMilterTest, RequestWithoutRecipientsIsRefusedBeforeTheMilterIsContacted) {
  for (uint32_t flags : {0u, 0x08u}) {
    start(scripted({}, flags));
    EXPECT_EQ(ask(""), "ERROR:%20RCPT%20line%20missing\r\n") << flags;
    EXPECT_EQ(commands(), "") << flags;
  }
}

// An insert-header reply, which milters send whatever version was offered, is added
// like an add-header reply; the position it names is not kept.
TEST_F(EmulatedMilterTest, InsertHeaderIsAddedWithoutItsPosition) {
  start(scripted({{'E',
                   {wirePacket('i', std::string("\0\0\0\0DKIM-Signature\0v=1; d=example\0", 35)),
                    wirePacket('i', std::string("\0\0\0\7X-Late\0w\0", 13)), wirePacket('a')}}}));
  EXPECT_EQ(ask(), "add_header DKIM-Signature v=1;%20d=example\r\n"
                   "add_header X-Late w\r\n"
                   "PASS:%20Continue%20delivery\r\n");
}

TEST_F(EmulatedMilterTest, ReplaceBodyBeforeTheEndOfTheBodyIsNotActedOn) {
  start(scripted({{'B', {wirePacket('b', "sneaky body")}}}));
  EXPECT_EQ(ask(), "PASS:%20Continue%20delivery\r\n");
  EXPECT_EQ(commands(), "OCHMRLLNBE");
  EXPECT_EQ(readFile(path), original);
}

TEST_F(EmulatedMilterTest, RepliesThatAreNotDecodedSendNothing) {
  start(scripted({{'E',
                   {header("X-Once", "v"), wirePacket('x', "junk"), wirePacket('q', "why"),
                    wirePacket('p'), wirePacket('a')}},
                  {'C', {wirePacket('z')}}}));
  EXPECT_EQ(ask(), "add_header X-Once v\r\nPASS:%20Continue%20delivery\r\n");
  EXPECT_EQ(commands(), "OCHMRLLNBE");
}

TEST_F(EmulatedMilterTest, UndecodedReplyAfterARefusedRecipientRemovesNothingMore) {
  auto recipients = std::make_shared<int>(0);
  start([recipients](const WirePacket& in) -> std::vector<std::string> {
    if (in.command == 'R') return {wirePacket(++*recipients == 1 ? 'r' : 'z')};
    return MilterEmulator::standard(in);
  });
  EXPECT_EQ(ask("RCPT: one two\r\n"), "rem_rcpt=one\r\nPASS:%20Continue%20delivery\r\n");
}

TEST_F(EmulatedMilterTest, ProgressRepliesAreFollowedByTheNextReply) {
  start(scripted({{'H', {wirePacket('p'), wirePacket('p'), wirePacket('c')}},
                  {'E', {wirePacket('p'), wirePacket('y', "451 4.3.0 later")}}}));
  EXPECT_EQ(ask(), "ERROR:%20<TemporaryError>%204.3.0%20later\r\n");
}

TEST_F(EmulatedMilterTest, PacketLengthLimit) {
  // One more than 1 MiB is refused before anything is read or allocated.
  uint32_t tooLong = htonl(0x100001);
  start(scripted({{'E', {std::string(reinterpret_cast<const char*>(&tooLong), 4) + "h"}}}));
  EXPECT_EQ(ask(), "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  EXPECT_NE(bridge->logText().find("Reading socket requires >1M buffer: 127.0.0.1:"),
            std::string::npos);

  // Exactly 1 MiB is read, although it arrives in many pieces.
  std::string value(0x100000 - 1 - 7, 'v');
  std::string big = header("X-Big", value);
  ASSERT_EQ(big.size(), 0x100000u + 4);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < big.size(); at += 100000) pieces.push_back(big.substr(at, 100000));
  pieces.push_back(wirePacket('a'));
  start(scripted({{'E', pieces}}), 20);
  std::string answer = ask();
  // Read whole, its line is longer than any line may be: the request fails, uncut.
  EXPECT_EQ(answer, "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  EXPECT_NE(bridge->logText().find("Header value exceedes buffer size"), std::string::npos);
}

TEST_F(EmulatedMilterTest, RepliesSplitIntoSinglePiecesAreReadWhole) {
  start(
      [](const WirePacket& in) {
        std::vector<std::string> bytes;
        for (const std::string& reply : MilterEmulator::standard(in))
          for (char c : reply) bytes.push_back(std::string(1, c));
        return bytes;
      },
      3);
  EXPECT_EQ(ask(), "PASS:%20Continue%20delivery\r\n");
}

TEST_F(EmulatedMilterTest, FailedNegotiationIsACouldNotConnect) {
  for (const std::vector<std::string>& reply :
       {std::vector<std::string>{wirePacket('O', std::string(8, '\0'))},
        std::vector<std::string>{MilterEmulator::kClose},
        std::vector<std::string>{wirePacket('O')}}) {
    start(scripted({{'O', reply}}));
    EXPECT_EQ(ask(), "ERROR:%20Could%20not%20connect%20to%20Milter%20implementation\r\n");
  }
}

TEST_F(EmulatedMilterTest, MilterClosingMidConversationIsAProtocolError) {
  for (char at : {'C', 'L', 'B'}) {
    start(scripted({{at, {MilterEmulator::kClose}}}));
    EXPECT_EQ(ask(), "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n") << at;
    EXPECT_NE(bridge->logText().find("Connection closed by peer: 127.0.0.1:"), std::string::npos);
  }
  // A reply cut off inside its data.
  std::string cut = header("X-Cut", "value").substr(0, 9);
  start(scripted({{'E', {cut, MilterEmulator::kClose}}}));
  EXPECT_EQ(ask(), "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
}

TEST_F(EmulatedMilterTest, ReplyCodeWithoutTextGivesAnEmptyCustomText) {
  start(scripted({{'M', {wirePacket('y', std::string("550", 3))}}}));
  EXPECT_EQ(ask(), "MATCH:%20\r\n");
}

// The milter's verdict comes after another file has been renamed over the message, or
// two in turn (A, then B as long as the message), on a disk that gives the number of a
// freed file to the next file made: the file under the path is neither merged with the
// new body nor replaced, round after round, whatever the length of its header section.
TEST_F(EmulatedMilterTest, MessageSwappedBeforeTheReplacementIsLeftAlone) {
  TempDir dir;
  Ext4Disk disk(dir.file("disk"));
  ASSERT_EQ(disk.error(), "");
  const std::string stage = dir.file("disk/stage");
  ASSERT_EQ(mkdir(stage.c_str(), 0755), 0);
  const std::string read = message({"Subject: hi", "X-Second: two"}, std::string(60, 'b') + "\r\n");
  struct Case {
    const char* what;
    bool twoSteps;  // A, then B renamed over the message; else B alone
    std::string other;
  };
  const Case cases[] = {
      {"another file", false,
       "Received: from elsewhere\r\nSubject: another message\r\n\r\nits body\r\n"},
      {"two files, the same layout", true,
       message({"Subject: yo", "X-Second: owt"}, std::string(60, 'c') + "\r\n")},
      {"two files, headers 40 bytes longer", true,
       message({"Subject: yo", "X-Second: owt", "X-Third: " + std::string(29, 't')},
               std::string(20, 'c') + "\r\n")},
  };
  struct Swap {
    std::mutex lock;
    bool twoSteps = false;
    std::string path, stage, other;
  };
  auto swap = std::make_shared<Swap>();
  start([swap](const WirePacket& in) -> std::vector<std::string> {
    if (in.command != 'E') return MilterEmulator::standard(in);
    std::lock_guard<std::mutex> guard(swap->lock);
    if (swap->twoSteps) {
      EXPECT_EQ(rename((swap->stage + "/A").c_str(), swap->path.c_str()), 0);
      EXPECT_TRUE(writeFile(swap->stage + "/B", swap->other));
    }
    EXPECT_EQ(rename((swap->stage + "/B").c_str(), swap->path.c_str()), 0);
    // After the failed replacement nothing more is passed on, nor the message passed.
    return {wirePacket('b', "NEW\r\n"), wirePacket('a'), header("X-After", "v"), wirePacket('a'),
            MilterEmulator::kClose};
  });
  path = dir.file("disk/msg");
  for (const Case& c : cases) {
    ASSERT_EQ(c.other.size() == read.size(), c.twoSteps) << c.what;
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      ASSERT_TRUE(writeFile(path, read));
      {
        std::lock_guard<std::mutex> guard(swap->lock);
        swap->twoSteps = c.twoSteps;
        swap->path = path;
        swap->stage = stage;
        swap->other = c.other;
        ASSERT_TRUE(writeFile(stage + (c.twoSteps ? "/A" : "/B"), c.twoSteps ? "A" : c.other));
      }
      EXPECT_EQ(ask(), "ERROR:%20Could%20not%20replace%20message%20body%20"
                       "(message%20file%20changed%20since%20it%20was%20read)\r\n");
      EXPECT_EQ(readFile(path), c.other);
      struct stat info;
      EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0);
      EXPECT_NE(lstat((path + ".qtemp").c_str(), &info), 0);
    }
  }
  EXPECT_NE(bridge->logText().find("Message file changed since it was read: " + path),
            std::string::npos);
}

// The message file removed, cut or grown before the milter's new body is put in place:
// nothing is put under the path, and the answer names the cause, a system error for a
// path that names nothing, a change for a file that is not as it was read.
TEST_F(EmulatedMilterTest, MessageRemovedCutOrGrownBeforeTheReplacementGivesItsCause) {
  enum Change { kRemoved, kCut, kGrown };
  struct Case {
    const char* what;
    Change change;
    const char* cause;  // in the answer, encoded
    const char* logged;
  } cases[] = {
      {"removed", kRemoved, "No%20such%20file%20or%20directory", "Could not open message file: "},
      {"cut", kCut, "message%20file%20changed%20since%20it%20was%20read",
       "Message file changed since it was read: "},
      {"grown", kGrown, "message%20file%20changed%20since%20it%20was%20read",
       "Message file changed since it was read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Pending {
      std::mutex lock;
      std::function<void()> change;
    };
    auto pending = std::make_shared<Pending>();
    start([pending](const WirePacket& in) -> std::vector<std::string> {
      if (in.command != 'E') return MilterEmulator::standard(in);
      std::lock_guard<std::mutex> guard(pending->lock);
      pending->change();
      return {wirePacket('b', "NEW\r\n"), wirePacket('a')};
    });
    std::string now = original;
    if (c.change == kCut) now = original.substr(0, 5);
    if (c.change == kGrown) now = original + "appended\r\n";
    {
      std::lock_guard<std::mutex> guard(pending->lock);
      pending->change = [removed = c.change == kRemoved, at = path, now] {
        if (removed) {
          EXPECT_EQ(unlink(at.c_str()), 0);
        } else {
          EXPECT_TRUE(writeFile(at, now));
        }
      };
    }
    EXPECT_EQ(ask(), std::string("ERROR:%20Could%20not%20replace%20message%20body%20(") + c.cause +
                         ")\r\n");
    struct stat info;
    if (c.change == kRemoved) {
      EXPECT_NE(lstat(path.c_str(), &info), 0);
    } else {
      EXPECT_EQ(readFile(path), now);
    }
    EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0);
    EXPECT_NE(lstat((path + ".qtemp").c_str(), &info), 0);
    EXPECT_NE(bridge->logText().find(c.logged + path), std::string::npos);
  }
}

// A stop while the milter is still sending the new body: the bridge ends after its
// shut-down wait with the worker still reading, and leaves no temporary behind.
TEST_F(EmulatedMilterTest, StopDuringASlowReplacementLeavesNoTemporary) {
  // A replace-body packet that announces 100 bytes and brings 4 of them.
  const std::string partial = wirePacket('b', std::string(100, 'n')).substr(0, 5 + 4);
  start(scripted({{'E', {partial}}}), 0, 60);
  std::string answer = "unanswered";
  std::thread request([&] { answer = ask(); });
  EXPECT_TRUE(appears(path + ".mtemp")) << "the new body is being collected";
  struct stat info;
  EXPECT_EQ(bridge->stop(), 0);
  request.join();
  EXPECT_EQ(answer, "");
  EXPECT_NE(lstat((path + ".mtemp").c_str(), &info), 0);
  EXPECT_NE(lstat((path + ".qtemp").c_str(), &info), 0);
  EXPECT_EQ(readFile(path), original);
}

}  // namespace
}  // namespace zuv::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    zuv::test::NamespaceOptions options;
    options.uts = false;
    std::string error = zuv::test::enterPrivateNamespaces(options);
    if (error.empty()) error = zuv::test::mountPrivateTmp();
    if (!error.empty()) {
      std::fprintf(stderr, "cannot enter private namespaces: %s\n", error.c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
