/*
 * Table-driven tests of Utils' text helpers: quote stripping, the dotted IPv4 check, number
 * parsing within bounds, case-insensitive choice lists, and percent encoding and decoding of
 * lines. Each row holds an input and its expected output, and a failure message names the row.
 * encodeLine and decodeLine share the codeLine helper. It passes them a buffer with 8 'X' guard
 * bytes beyond the stated capacity and reads back the size they report through the reference
 * argument. A round trip over bytes 1 to 255 checks that decoding undoes encoding.
 */
#include "framework/Utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned kFailed = Utils::kInvalidNumber;
static_assert(kFailed == 4294967295u, "no valid number reads as the largest unsigned value");

TEST(UtilsTest, StripRemovesEnclosingQuotesOnly) {
  // A leading quote makes strStrip drop both the first and the last character: "\"ab" gives "a".
  // Input that does not start with a quote is left as it is, even if it ends with one.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\"ab\"", "ab"}, {"ab", "ab"}, {"\"ab", "a"},        {"\"", ""},
      {"\"\"", ""},     {"", ""},     {"a\"b\"", "a\"b\""},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.in.begin(), c.in.end());
    // strStrip works in place, so each literal is copied into a writable buffer that ends in NUL.
    buffer.push_back('\0');
    char* text = buffer.data();
    Utils::strStrip(text);
    EXPECT_EQ(std::string(text), c.out) << "input " << c.in;
  }
  char* none = nullptr;
  // A null pointer is accepted and stays null.
  Utils::strStrip(none);
  EXPECT_EQ(none, nullptr);
}

TEST(UtilsTest, ValidAddressIsDottedIpv4) {
  EXPECT_EQ(Utils::isValidAddress("127.0.0.1"), 0);
  EXPECT_EQ(Utils::isValidAddress("0.0.0.0"), 0);
  for (const char* bad : {"", "localhost", "1.2.3.4.5", "256.1.1.1", "1.2.3"}) {
    EXPECT_EQ(Utils::isValidAddress(bad), -1) << bad;
  }
  EXPECT_EQ(Utils::isValidAddress(nullptr), -1);
}

TEST(UtilsTest, NumberInIntervalTable) {
  struct Case {
    const char* text;
    // Both bounds are inclusive. A leading space and '+' are accepted, while any trailing
    // character fails. An overflowing "99999999999" yields 2147483647, which lies inside the last
    // interval, so it is not kFailed.
    unsigned low, high, result;
  } cases[] = {
      {"25", 1, 65535, 25},
      {"0", 1, 65535, kFailed},
      {"65536", 1, 65535, kFailed},
      {"65535", 1, 65535, 65535},
      {"1", 1, 65535, 1},
      {"25x", 1, 65535, kFailed},
      {"25 ", 1, 65535, kFailed},
      {" 25", 1, 65535, 25},
      {"+25", 1, 65535, 25},
      {"-1", 1, 65535, kFailed},
      {"", 0, 2, kFailed},
      {"", 1, 2, kFailed},
      {"+", 0, 2, kFailed},
      {" ", 0, 2, kFailed},
      {"007", 0, 10, 7},
      {"99999999999", 0, 4294967294u, 2147483647},
      {"-99999999999", 0, 10, kFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::isNumberInInterval(c.text, c.low, c.high), c.result)
        << "'" << c.text << "' in [" << c.low << "," << c.high << "]";
  }
  EXPECT_EQ(Utils::isNumberInInterval(nullptr, 0, 10), kFailed);
}

TEST(UtilsTest, ChoiceIgnoresCaseAndNeedsAnEqualEntry) {
  const char* choices[] = {"syslog", "file", "stdout", nullptr};
  EXPECT_EQ(Utils::isValidChoice("SysLog", choices), 0);
  EXPECT_EQ(Utils::isValidChoice("STDOUT", choices), 0);
  EXPECT_EQ(Utils::isValidChoice("sys", choices), -1);
  EXPECT_EQ(Utils::isValidChoice("", choices), -1);
  EXPECT_EQ(Utils::isValidChoice(nullptr, choices), -1);
  const char* empty[] = {nullptr};
  EXPECT_EQ(Utils::isValidChoice("file", empty), -1);
}

// One case of encodeLine or decodeLine: the input, the output capacity in bytes, and
// the output and result expected.
struct LineCodingCase {
  std::string in;
  // The number of bytes the output buffer may use. A result of 1 marks output that was cut to fit
  // it.
  int capacity;
  std::string out;
  int result;
};

// What one call of `code` (encodeLine or decodeLine) made of a case: its result, the
// size it reported and the output buffer, 8 bytes of 'X' beyond the capacity.
struct LineCoding {
  int result;
  int size;
  std::vector<char> out;
};

LineCoding codeLine(int (*code)(const char*, char*, int&), const LineCodingCase& c) {
  // size goes in as the capacity and comes back as the length written.
  LineCoding coded{0, c.capacity, std::vector<char>(static_cast<size_t>(c.capacity) + 8, 'X')};
  coded.result = code(c.in.c_str(), coded.out.data(), coded.size);
  return coded;
}

TEST(UtilsTest, EncodeLineTable) {
  const LineCodingCase cases[] = {
      {"a b%", 16, "a%20b%25", 0},
      {"\r\n", 16, "%0D%0A", 0},
      {"\xE9", 16, "%E9", 0},
      {"abcdef", 6, "ab", 1},
      {"abcdef", 9, "abcde", 1},
      {"abcdef", 10, "abcdef", 0},
      {"", 0, "", 0},
      {"", 16, "", 0},
      {"a", 4, "", 1},
      {"~!\x7F", 16, "~!%7F", 0},
      // A cut never splits an encoded byte.
      {"a  ", 8, "a%20", 1},
  };
  for (const auto& c : cases) {
    LineCoding coded = codeLine(Utils::encodeLine, c);
    EXPECT_EQ(coded.result, c.result) << c.in << " cap " << c.capacity;
    EXPECT_EQ(coded.size, static_cast<int>(c.out.size())) << c.in << " cap " << c.capacity;
    // With capacity 0 the output is not read as a string.
    if (c.capacity > 0) {
      EXPECT_EQ(std::string(coded.out.data()), c.out) << c.in << " cap " << c.capacity;
      // Nothing is written beyond the capacity.
      EXPECT_EQ(coded.out[static_cast<size_t>(c.capacity)], 'X');
    }
  }
}

TEST(UtilsTest, DecodeLineTable) {
  // A '%' not followed by two hex digits is copied as it stands, as "100%" and "%zz%4" show.
  const LineCodingCase cases[] = {
      {"a%20b%25", 16, "a b%", 0},
      {"%0d%0A", 16, "\r\n", 0},
      {"%e9", 16, "\xE9", 0},
      {"100%", 16, "100%", 0},
      {"%zz%4", 16, "%zz%4", 0},
      {"abcdef", 5, "abc", 1},
      {"abc", 5, "abc", 0},
      {"abc", 2, "", 1},
      {"", 2, "", 1},
      {"", 3, "", 0},
  };
  for (const auto& c : cases) {
    LineCoding coded = codeLine(Utils::decodeLine, c);
    EXPECT_EQ(coded.result, c.result) << c.in << " cap " << c.capacity;
    EXPECT_EQ(std::string(coded.out.data(), static_cast<size_t>(coded.size)), c.out) << c.in;
    // The decoded output is NUL-terminated right at the reported size.
    EXPECT_EQ(coded.out[static_cast<size_t>(coded.size)], '\0');
  }
}

TEST(UtilsTest, DecodeUndoesEncodeForEveryByte) {
  std::string all;
  // Byte 0 is left out because it would end the C string.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Three bytes per input byte, as in %XX, is the most encoding can need; 8 more are slack.
  std::vector<char> encoded(all.size() * 3 + 8);
  int size = static_cast<int>(encoded.size());
  ASSERT_EQ(Utils::encodeLine(all.c_str(), encoded.data(), size), 0);
  std::vector<char> decoded(all.size() + 8);
  int decodedSize = static_cast<int>(decoded.size());
  ASSERT_EQ(Utils::decodeLine(encoded.data(), decoded.data(), decodedSize), 0);
  EXPECT_EQ(std::string(decoded.data(), static_cast<size_t>(decodedSize)), all);
}

TEST(UtilsTest, HexDigits) {
  EXPECT_EQ(Utils::isHexa('0'), 1);
  EXPECT_EQ(Utils::isHexa('f'), 1);
  EXPECT_EQ(Utils::isHexa('F'), 1);
  EXPECT_EQ(Utils::isHexa('g'), 0);
  EXPECT_EQ(Utils::isHexa('%'), 0);
  // toChar reads two hex digits as one byte: "41" gives 0x41, which is 'A'.
  EXPECT_EQ(static_cast<unsigned char>(Utils::toChar("e9")), 0xE9);
  EXPECT_EQ(Utils::toChar("41"), 'A');
}

}  // namespace
