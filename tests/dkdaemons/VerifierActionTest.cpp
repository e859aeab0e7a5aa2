// The verifier's mapping from results to configured actions, and the result words.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dkdaemons/DKAction.h"
#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DomainKeysVerifier.h"
#include "framework/LogClient.h"
#include "support/DaemonProcess.h"

namespace {

// Each action word is written in odd case. The expected action is indexed by result, so the loop
// relies on DK_RESULT_PASS to DK_RESULT_PERMERROR being 0 to 5.
TEST(VerifierActionTest, EachResultFollowsTheFirstLetterOfItsKey) {
  zuv::test::TempDir dir;
  const std::string path = dir.file("zuvdkd.conf");
  ASSERT_TRUE(zuv::test::writeFile(
      path,
      "actionOnPass \"Discard\"\nactionOnFail \"PASS\"\nactionOnSoftFail \"error\"\n"
      "actionOnNeutral \"MATCH\"\nactionOnTempError \"Pass\"\nactionOnPermError \"dIsCaRd\"\n"));
  LogClient log("test");
  DKProperties properties(path.c_str(), &log);
  ASSERT_EQ(properties.loadConfig(), 0);
  DomainKeysVerifier verifier(&log, &properties, nullptr);
  const unsigned expected[] = {DK_ACTION_DISCARD, DK_ACTION_PASS, DK_ACTION_ERROR,
                               DK_ACTION_MATCH,   DK_ACTION_PASS, DK_ACTION_DISCARD};
  for (unsigned result = DK_RESULT_PASS; result <= DK_RESULT_PERMERROR; ++result) {
    // 77 is no action, so a call that succeeds without writing action is caught. For result 6, one
    // past the last, getAction returns -1 and leaves action at 77.
    unsigned action = 77;
    EXPECT_EQ(verifier.getAction(result, action), 0);
    EXPECT_EQ(action, expected[result]) << DomainKeysVerifier::resultWord(result);
  }
  unsigned action = 77;
  EXPECT_EQ(verifier.getAction(6, action), -1);
  EXPECT_EQ(action, 77u);
}

// Result words follow the results' order from 0 to 5, and dkAnswerWord gives the ERROR prefix for
// an unknown action such as 9.
TEST(VerifierActionTest, WordsOfResultsAndActions) {
  const char* words[] = {"pass", "fail", "softfail", "neutral", "temperror", "permerror"};
  for (unsigned result = 0; result < 6; ++result) {
    EXPECT_STREQ(DomainKeysVerifier::resultWord(result), words[result]);
  }
  EXPECT_STREQ(dkAnswerWord(DK_ACTION_PASS), "PASS: ");
  EXPECT_STREQ(dkAnswerWord(DK_ACTION_MATCH), "MATCH: ");
  EXPECT_STREQ(dkAnswerWord(DK_ACTION_DISCARD), "DISCARD: ");
  EXPECT_STREQ(dkAnswerWord(DK_ACTION_ERROR), "ERROR: ");
  EXPECT_STREQ(dkAnswerWord(9), "ERROR: ");
}

}  // namespace
