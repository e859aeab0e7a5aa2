// Two bridge requests on one message file at once, both with a milter that replaces the
// body (a request retried after the read timeout, or two bridges): the first is held while
// it copies the header section into its temporary, the second comes meanwhile. The second
// never takes the first one's temporaries and gets the error answer; the first puts its
// message in place whole. And a message rewritten in place at the same size while it is
// copied is not given a body behind headers the milter never saw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "MilterPeers.h"
#include "support/AccessGate.h"
#include "support/CopyHold.h"
#include "support/TestFiles.h"

namespace zuv::test {
namespace {

const std::string kPass = "PASS:%20Continue%20delivery\r\n";

// The bridge's answer to a request for the message at `path`.
std::string ask(Bridge& bridge, const std::string& path) {
  return bridge.request("RCPT: r@x\r\nVERI: " + path + "\r\n", 30000);
}

class SharedMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(milter.started());
    milter.setScript(R"({"eom": {"ops": [["replacebody", "new body\r\n"]], "result": "accept"}})");
    const std::string config = "milterPort " + std::to_string(milter.port()) + " rwTimeout 20";
    first = std::make_unique<Bridge>(config);
    second = std::make_unique<Bridge>(config);
    ASSERT_TRUE(first->started() && second->started());
    box = first->files().file("spool");
    ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
    path = box + "/msg";
    ASSERT_TRUE(writeFile(path, headers + "old body\r\n"));
  }

  ScriptedMilter milter;
  std::unique_ptr<Bridge> first;
  std::unique_ptr<Bridge> second;
  std::string box;
  std::string path;
  const std::string headers = "From: joe@example.com\r\nSubject: twice\r\n\r\n";
};

TEST_F(SharedMessageTest, TwoRequestsOnOneFileAtOnceNeverContradictIt) {
  CopyHold firstHold(path, path + ".qtemp");
  CopyHold secondHold(path, path + ".qtemp", &firstHold);
  auto firstGate = std::make_unique<AccessGate>(box, first->process().pid(), firstHold.handler());
  auto secondGate =
      std::make_unique<AccessGate>(box, second->process().pid(), secondHold.handler());
  ASSERT_EQ(firstGate->error(), "");
  ASSERT_EQ(secondGate->error(), "");

  Asker firstAsk([&] { return ask(*first, path); });
  ASSERT_TRUE(within(20, [&] { return firstHold.held(); })) << "the first copy has begun";
  Asker secondAsk([&] { return ask(*second, path); });
  EXPECT_TRUE(within(20, [&] { return secondAsk.done() || secondHold.held(); }));
  EXPECT_FALSE(secondHold.held()) << "the second request wrote a temporary of its own";
  if (!secondHold.held()) {
    secondAsk.join();
    EXPECT_EQ(
        secondAsk.answer,
        "ERROR:%20Could%20not%20replace%20message%20body%20(Device%20or%20resource%20busy)\r\n");
    EXPECT_EQ(readFile(path), headers + "old body\r\n");
  }

  // The first one goes on and puts the new message in place, whole, while the second (if
  // it is still at work) stays held.
  firstGate.reset();
  firstAsk.join();
  EXPECT_EQ(firstAsk.answer, kPass);
  EXPECT_EQ(readFile(path), headers + "new body\r\n");
  secondGate.reset();
  secondAsk.join();
  EXPECT_EQ(readFile(path), headers + "new body\r\n") << "the file is as the first left it";
  EXPECT_EQ(namesIn(box), std::vector<std::string>{"msg"});
}

TEST_F(SharedMessageTest, RewriteInPlaceAtTheSameSizeIsAChangedFile) {
  const std::string rewritten = "From: eve@example.com\r\nSubject: twice\r\n\r\nold body\r\n";
  ASSERT_EQ(rewritten.size(), (headers + "old body\r\n").size());
  CopyHold hold(path, path + ".qtemp");
  std::string answer;
  {
    AccessGate gate(box, first->process().pid(), hold.handler());
    ASSERT_EQ(gate.error(), "");
    Asker asker([&] { return ask(*first, path); });
    ASSERT_TRUE(within(20, [&] { return hold.held(); }));
    ASSERT_EQ(rewriteInPlace(path, rewritten), "");
    gate.open();
    asker.join();
    answer = asker.answer;
  }
  EXPECT_EQ(
      answer,
      "ERROR:%20Could%20not%20replace%20message%20body%20(message%20file%20changed%20since%20it%20was%20read)\r\n");
  EXPECT_EQ(readFile(path), rewritten);
  EXPECT_EQ(namesIn(box), std::vector<std::string>{"msg"});
}

}  // namespace
}  // namespace zuv::test
