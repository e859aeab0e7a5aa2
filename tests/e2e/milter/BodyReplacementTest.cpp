// Body replacement through zuvmilter with a libmilter milter that sends replace-body
// replies: the message file keeps its header section byte for byte and gets the new
// body; a replacement that cannot be completed leaves the file as it was; links
// planted under the temporary names are never followed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "MilterPeers.h"

namespace zuv::test {
namespace {

const std::string kPass = "PASS:%20Continue%20delivery\r\n";

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

class BodyReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(milter.started());
    bridge =
        std::make_unique<Bridge>("milterPort " + std::to_string(milter.port()) + " rwTimeout 1");
    ASSERT_TRUE(bridge->started());
    path = bridge->files().file("msg");
  }

  // Scripts the milter to put `bodies` (one replace-body call each) in place.
  void replaceWith(const std::vector<std::string>& bodies) {
    std::string ops;
    for (const std::string& body : bodies)
      ops += std::string(ops.empty() ? "" : ",") + "[\"replacebody\", \"" + body + "\"]";
    milter.setScript("{\"eom\": {\"ops\": [" + ops + "], \"result\": \"accept\"}}");
  }

  std::string ask() { return bridge->request("RCPT: r@x\r\nVERI: " + path + "\r\n"); }

  void expectNoTemporaries() {
    EXPECT_FALSE(exists(path + ".mtemp"));
    EXPECT_FALSE(exists(path + ".qtemp"));
  }

  ScriptedMilter milter;
  std::unique_ptr<Bridge> bridge;
  std::string path;
};

TEST_F(BodyReplacementTest, HeaderSectionStaysAndTheNewBodyFollows) {
  std::string headers = "Subject: hi\r\nX-Fold: a\r\n b\r\nX-Tight:x\r\n\r\n";
  writeFile(path, headers + "old body\r\nmore\r\n");
  chmod(path.c_str(), 0640);
  replaceWith({"new body\\r\\n"});
  EXPECT_EQ(ask(), kPass);
  EXPECT_EQ(readFile(path), headers + "new body\r\n");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  expectNoTemporaries();
}

TEST_F(BodyReplacementTest, SeveralReplaceBodyRepliesFollowEachOtherInOrder) {
  writeFile(path, message({"Subject: hi"}, "old\r\n"));
  replaceWith({"first ", "second ", "third\\r\\n"});
  EXPECT_EQ(ask(), kPass);
  EXPECT_EQ(readFile(path), message({"Subject: hi"}, "first second third\r\n"));
}

TEST_F(BodyReplacementTest, LargeBodyArrivesInManyPackets) {
  writeFile(path, message({"Subject: hi"}, "old\r\n"));
  std::string line(998, 'z');
  std::string big;
  for (int i = 0; i < 300; ++i) big += line + "\\r\\n";
  replaceWith({big});
  EXPECT_EQ(ask(), kPass);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += line + "\r\n";
  EXPECT_TRUE(readFile(path) == message({"Subject: hi"}, expected));
}

// replacebody with nothing: libmilter sends a replace-body packet without data, a new
// body that is empty.
TEST_F(BodyReplacementTest, EmptyNewBodyEmptiesTheBody) {
  std::string headers = "Subject: hi\r\nTo: t@example\r\n\r\n";
  writeFile(path, headers + "old body\r\n");
  replaceWith({""});
  EXPECT_EQ(ask(), kPass);
  EXPECT_EQ(readFile(path), headers);
  expectNoTemporaries();
}

// The mail server gives up and closes its connection while the milter is still at the
// end of the body: the milter's accept with a new body changes nothing, and the next
// attempt filters the message as it came.
TEST_F(BodyReplacementTest, NewBodyIsDroppedWhenTheMailServerHasGone) {
  Bridge patient("milterPort " + std::to_string(milter.port()) + " rwTimeout 10");
  ASSERT_TRUE(patient.started());
  const std::string original = message({"Subject: hi"}, "old body\r\n");
  writeFile(path, original);
  milter.setScript(R"({"eom": {"ops": [["addheader", "X-Seen", "yes"], ["replacebody", "NEW\r\n"],
                                       ["pause", 1]], "result": "accept"}})");
  int fd = connectTo("127.0.0.1", patient.port());
  ASSERT_GE(fd, 0);
  std::string request = "RCPT: r@x\r\nVERI: " + path + "\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  for (int i = 0; i < 3000 && milter.events("eom").empty(); ++i) usleep(10000);
  ASSERT_EQ(milter.events("eom").size(), 1u);
  close(fd);
  const std::string gone = "Mail server closed the connection before the verdict";
  for (int i = 0; i < 3000 && patient.logText().find(gone) == std::string::npos; ++i) usleep(10000);
  EXPECT_NE(patient.logText().find(gone), std::string::npos);
  EXPECT_EQ(readFile(path), original);
  expectNoTemporaries();
  milter.setScript("{}");
  milter.clearEvents();
  EXPECT_EQ(patient.request(request), kPass);
  std::vector<ScriptedMilter::Event> body = milter.events("body");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].fields.at(1), "old body\r\n");
}

// A milter that goes on sending progress replies holds the request no longer than ten
// times the time-out after the end of the body; its new body is dropped.
TEST_F(BodyReplacementTest, EndlessProgressEndsInTheErrorAnswer) {
  const std::string original = message({"Subject: hi"}, "old body\r\n");
  writeFile(path, original);
  // 30 s of progress replies, one every half second; the bound is 10 s.
  milter.setScript(R"({"eom": {"ops": [["replacebody", "NEW\r\n"], ["progress"], ["pause", 0.5]],
                               "repeat": 60, "result": "accept"}})");
  EXPECT_EQ(bridge->request("RCPT: r@x\r\nVERI: " + path + "\r\n", 60000),
            "ERROR:%20Error%20in%20milter%20communication%20protocol\r\n");
  EXPECT_EQ(readFile(path), original);
  EXPECT_NE(bridge->logText().find("Milter gave no verdict within 10 s of the end of the body"),
            std::string::npos);
  expectNoTemporaries();
}

TEST_F(BodyReplacementTest, MessageWithoutBlankLineGetsOneBeforeTheNewBody) {
  struct Case {
    const char* what;
    std::string original;
    size_t headers;
  };
  for (const Case& c :
       {Case{"headers only", "Subject: hi\r\nTo: t@example\r\n", 2}, Case{"empty file", "", 0}}) {
    writeFile(path, c.original);
    milter.clearEvents();
    replaceWith({"appended\\r\\n"});
    EXPECT_EQ(ask(), kPass) << c.what;
    // The body's lines must not read as more headers.
    EXPECT_EQ(readFile(path), c.original + "\r\nappended\r\n") << c.what;
    EXPECT_TRUE(milter.events("body").empty()) << c.what;
    EXPECT_EQ(milter.events("header").size(), c.headers) << c.what;
    expectNoTemporaries();
  }
}

TEST_F(BodyReplacementTest, HeaderLineLedByANulByteStaysInTheHeaders) {
  std::string headers = std::string("Subject: hi\r\n\0X-Odd: y\r\nTo: t@example\r\n\r\n", 41);
  writeFile(path, headers + "old body\r\n");
  replaceWith({"new\\r\\n"});
  EXPECT_EQ(ask(), kPass);
  EXPECT_EQ(readFile(path), headers + "new\r\n");
  std::vector<ScriptedMilter::Event> seen = milter.events("header");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].fields, (std::vector<std::string>{"To", "t@example"}));
  // The headers after that line are no part of the body.
  std::vector<ScriptedMilter::Event> body = milter.events("body");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].fields.at(1), "old body\r\n");
}

TEST_F(BodyReplacementTest, HeaderSectionOfExactly2048Bytes) {
  std::string first = "X-Fill: " + std::string(2048 - 8 - 2 - 2 - 13, 'f');
  std::string headers = first + "\r\nSubject: hi\r\n\r\n";
  ASSERT_EQ(headers.size(), 2048u);
  writeFile(path, headers + "old body\r\n");
  replaceWith({"new\\r\\n"});
  EXPECT_EQ(ask(), kPass);
  EXPECT_EQ(readFile(path), headers + "new\r\n");
}

TEST_F(BodyReplacementTest, LongPathKeepsWholeTemporaryNames) {
  std::string dir = bridge->files().file(std::string(120, 'd'));
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string longPath = dir + "/" + std::string(255 - dir.size() - 1, 'm');
  ASSERT_EQ(longPath.size(), 255u);
  writeFile(longPath, message({"Subject: hi"}, "old\r\n"));
  replaceWith({"new\\r\\n"});
  EXPECT_EQ(bridge->request("RCPT: r@x\r\nVERI: " + longPath + "\r\n"), kPass);
  EXPECT_EQ(readFile(longPath), message({"Subject: hi"}, "new\r\n"));
  // Cut to 255 characters, either temporary name would be the message's own name; the
  // directory holds the message alone.
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(listing);
  }
  EXPECT_EQ(names, std::vector<std::string>{longPath.substr(dir.size() + 1)});
}

TEST_F(BodyReplacementTest, PlantedLinksAreReplacedNotFollowed) {
  for (const char* suffix : {".mtemp", ".qtemp"}) {
    std::string victim = bridge->files().file(std::string("victim") + suffix);
    writeFile(victim, "precious\n");
    std::string original = message({"Subject: hi"}, "old\r\n");
    writeFile(path, original);
    ASSERT_EQ(symlink(victim.c_str(), (path + suffix).c_str()), 0);
    replaceWith({"new\\r\\n"});
    EXPECT_EQ(ask(), kPass) << suffix;
    EXPECT_EQ(readFile(victim), "precious\n") << suffix;
    EXPECT_EQ(readFile(path), message({"Subject: hi"}, "new\r\n")) << suffix;
    expectNoTemporaries();
  }
}

TEST_F(BodyReplacementTest, FailedReplacementLeavesTheMessageAsItWas) {
  for (const char* suffix : {".mtemp", ".qtemp"}) {
    std::string original = message({"Subject: hi"}, "old body\r\n");
    writeFile(path, original);
    // A directory under the temporary name cannot be replaced by a file; the answer
    // says so.
    ASSERT_EQ(mkdir((path + suffix).c_str(), 0700), 0);
    replaceWith({"new\\r\\n"});
    EXPECT_EQ(ask(), "ERROR:%20Could%20not%20replace%20message%20body%20(Is%20a%20directory)\r\n")
        << suffix;
    EXPECT_EQ(readFile(path), original) << suffix;
    rmdir((path + suffix).c_str());
    expectNoTemporaries();
  }
}

// A milter that replaces the body and then does not let the message go on: the new
// body is dropped, and the file kept for the next attempt holds the message it judged.
TEST_F(BodyReplacementTest, NewBodyIsDroppedWhenTheMilterStopsTheMessage) {
  struct Case {
    const char* result;
    const char* answer;
  };
  const Case cases[] = {
      {R"("tempfail")", "ERROR:%20<TemporaryError>%20Temporary%20failure\r\n"},
      {R"("reject")", "MATCH:%20Reject%20message\r\n"},
      {R"("discard")", "DISCARD:%20Discard%20message\r\n"},
      {R"(["reply", "451", "4.3.0", "later"])", "ERROR:%20<TemporaryError>%204.3.0%20later\r\n"},
      {R"(["reply", "554", "5.7.1", "no"])", "MATCH:%205.7.1%20no\r\n"},
  };
  const std::string original = message({"Subject: hi"}, "old body\r\n");
  for (const Case& c : cases) {
    writeFile(path, original);
    milter.setScript(std::string(R"({"eom": {"ops": [["addheader", "X-Seen", "yes"],
                                                      ["replacebody", "NEW\r\n"]], "result": )") +
                     c.result + "}}");
    EXPECT_EQ(ask(), std::string("add_header X-Seen yes\r\n") + c.answer) << c.result;
    EXPECT_EQ(readFile(path), original) << c.result;
    expectNoTemporaries();
  }
  // The next attempt filters the message as it came.
  milter.clearEvents();
  milter.setScript("{}");
  EXPECT_EQ(ask(), kPass);
  std::vector<ScriptedMilter::Event> body = milter.events("body");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].fields.at(1), "old body\r\n");
}

}  // namespace
}  // namespace zuv::test
