// The request parser: which command each line is, the values it keeps, and the
// answer for a request it refuses.
#include "milter/MilterRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passes the exact byte count, so strings built with an explicit length below reach the parser
// whole, embedded NUL bytes included, instead of stopping at the first NUL.
MilterRequest::Outcome parse(MilterRequest& request, const std::string& text) {
  return request.parse(text.c_str(), static_cast<int>(text.size()));
}

TEST(MilterRequestTest, CommandWordsInAnyCase) {
  struct Case {
    const char* line;
    int command;
  };
  // The eight words map to 0 through 7 in any letter case, and text after the word ("veri: x")
  // does not change the match. Anything else gives -1, including the empty line and a prefix such
  // as "VER".
  for (const Case& c : {Case{"PING", 0}, Case{"veri: x", 1}, Case{"From", 2}, Case{"rCpT", 3},
                        Case{"EHLO", 4}, Case{"cnip", 5}, Case{"CNPO", 6}, Case{"cnho", 7},
                        Case{"HELO", -1}, Case{"VER", -1}, Case{"", -1}}) {
    EXPECT_EQ(MilterRequest::getCommand(c.line), c.command) << c.line;
  }
}

TEST(MilterRequestTest, EnvelopeValuesAreKeptWholeUpToTheirRoom) {
  MilterRequest request;
  // Each value fills its room exactly: 255 for FROM, EHLO and CNHO, 47 for CNIP and 7 for CNPO.
  // The RCPT value of "a", two spaces and 2044 b's totals 2047 characters.
  std::string text = "FROM: " + std::string(255, 's') + "\r\nCNIP: " + std::string(47, '1') +
                     "\r\nCNPO: 1234567\r\nEHLO: " + std::string(255, 'h') +
                     "\r\nCNHO: " + std::string(255, 'c') + "\r\nRCPT: a  " +
                     std::string(2047 - 3, 'b') + "\r\nVERI: /var/spool/msg\r\nFROM: ignored\r\n";
  ASSERT_EQ(parse(request, text), MilterRequest::kVerify);
  EXPECT_EQ(request.sender, std::string(255, 's'));
  EXPECT_EQ(request.clientAddress, std::string(47, '1'));
  EXPECT_EQ(request.clientPort, "1234567");
  EXPECT_EQ(request.heloName, std::string(255, 'h'));
  EXPECT_EQ(request.clientHostName, std::string(255, 'c'));
  // The two spaces give an empty middle recipient, so the split is at each single space, not at
  // runs of blanks.
  EXPECT_EQ(request.recipients, (std::vector<std::string>{"a", "", std::string(2044, 'b')}));
  EXPECT_EQ(request.path, "/var/spool/msg");
  EXPECT_FALSE(request.pathTooLong);
}

// A value one character longer than its room is refused, never passed on cut.
TEST(MilterRequestTest, EnvelopeValueLongerThanItsRoomIsRefused) {
  struct Case {
    const char* word;
    size_t room;
    const char* error;
  };
  for (const Case& c :
       {Case{"FROM", 255, "ERROR: FROM line too long"},
        Case{"RCPT", 2047, "ERROR: RCPT line too long"},
        Case{"EHLO", 255, "ERROR: EHLO line too long"},
        Case{"CNIP", 47, "ERROR: CNIP line too long"}, Case{"CNPO", 7, "ERROR: CNPO line too long"},
        Case{"CNHO", 255, "ERROR: CNHO line too long"}}) {
    MilterRequest request;
    // For example 256 sevens for FROM, one over its room of 255.
    std::string line = std::string(c.word) + ": " + std::string(c.room + 1, '7') + "\r\n";
    // VERI is appended so that the overlong value is the only reason left for kError.
    EXPECT_EQ(parse(request, line + "VERI: /var/spool/msg\r\n"), MilterRequest::kError) << c.word;
    EXPECT_STREQ(request.errorText(), c.error) << c.word;
  }
  // Recipients cut mid-address: the line is refused as a whole.
  std::string recipients;
  // Appends addresses until the text passes 2047 characters, so the limit falls partway through an
  // address.
  for (int i = 0; recipients.size() <= 2047; ++i)
    recipients += "<r" + std::to_string(i) + "@example> ";
  MilterRequest request;
  EXPECT_EQ(parse(request, "RCPT: " + recipients + "\r\nVERI: p\r\n"), MilterRequest::kError);
  EXPECT_STREQ(request.errorText(), "ERROR: RCPT line too long");
}

TEST(MilterRequestTest, RecipientsSplitAtSingleSpaces) {
  struct Case {
    const char* line;
    std::vector<std::string> recipients;
  };
  for (const Case& c :
       {Case{"RCPT: a b\r\n", {"a", "b"}}, Case{"RCPT: \r\n", {""}}, Case{"RCPT\r\n", {""}},
        Case{"RCPT: a \r\n", {"a", ""}}, Case{"RCPT: a  b\r\n", {"a", "", "b"}}}) {
    MilterRequest request;
    ASSERT_EQ(parse(request, std::string(c.line) + "VERI: p\r\n"), MilterRequest::kVerify);
    EXPECT_EQ(request.recipients, c.recipients) << c.line;
  }
  // With no RCPT line the list stays empty; it does not hold one empty entry.
  MilterRequest none;
  ASSERT_EQ(parse(none, "VERI: p\r\n"), MilterRequest::kVerify);
  EXPECT_TRUE(none.recipients.empty());
}

TEST(MilterRequestTest, OverlongPathIsMarked) {
  MilterRequest request;
  // 256 characters is still accepted as kVerify and is only flagged, while 255 characters leaves
  // the flag clear.
  ASSERT_EQ(parse(request, "VERI: " + std::string(256, 'p') + "\r\n"), MilterRequest::kVerify);
  EXPECT_TRUE(request.pathTooLong);
  MilterRequest exact;
  ASSERT_EQ(parse(exact, "VERI: " + std::string(255, 'p') + "\r\n"), MilterRequest::kVerify);
  EXPECT_FALSE(exact.pathTooLong);
}

TEST(MilterRequestTest, RefusedRequests) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Input that does not end in CR LF, the empty input included, is "Line too large". A line with
  // no known command word, or input that ends without a VERI line, is "Unknown command".
  const std::vector<Case> cases = {
      {"", "ERROR: Line too large."},
      {"x", "ERROR: Line too large."},
      {"VERI: p", "ERROR: Line too large."},
      {"\r\n", "ERROR: Unknown command"},
      {"PIN\r\n", "ERROR: Unknown command"},
      {"FROM: a\r\n", "ERROR: Unknown command"},
      {"FROM: a\r\nXXXX\r\n", "ERROR: Unknown command"},
      {"FROM: a\r\nVE\r\n", "ERROR: Unknown command"},
      // A NUL byte in a line is answered as such, wherever it stands in the line.
      {std::string("VERI: a\0\r\n", 10), "ERROR: VERI line holds a NUL byte"},
      {std::string("RCPT: a\0\r\n", 10), "ERROR: RCPT line holds a NUL byte"},
      {std::string("FROM: a\r\nCNHO: a\0\r\n", 19), "ERROR: CNHO line holds a NUL byte"},
      {std::string("FROM: a\0b@example\r\nVERI: /m\r\n", 29), "ERROR: FROM line holds a NUL byte"},
      {std::string("FROM:\0\r\nVERI: /m\r\n", 18), "ERROR: FROM line holds a NUL byte"},
  };
  // A fresh request per case, so no value or error text carries over from the previous case.
  for (const Case& c : cases) {
    MilterRequest request;
    EXPECT_EQ(parse(request, c.text), MilterRequest::kError) << c.text;
    EXPECT_STREQ(request.errorText(), c.error) << c.text;
  }
}

}  // namespace
