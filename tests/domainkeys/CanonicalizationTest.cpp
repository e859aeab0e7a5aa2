// The two body canonicalizations and the header forms, fed whole and in pieces of every size.
#include "DkTestSupport.h"
#include "domainkeys/BodyCanonicalizer.h"
#include "domainkeys/HeaderBlock.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ostream>
#include <string>
#include <vector>

namespace zuv::dk {
namespace {

std::string hex(const unsigned char* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}

std::string sha1Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  return hex(md, len);
}

// Digest of the canonical body, fed in the given pieces (the rest in one last piece).
std::string canonicalDigest(Canonicalization canon, const std::string& body,
                            const std::vector<size_t>& pieces) {
  Digest digest(EVP_sha1());
  BodyCanonicalizer c(canon, digest);
  size_t pos = 0;
  for (size_t n : pieces) {
    n = std::min(n, body.size() - pos);
    c.update(reinterpret_cast<const unsigned char*>(body.data()) + pos, n);
    pos += n;
  }
  c.update(reinterpret_cast<const unsigned char*>(body.data()) + pos, body.size() - pos);
  c.finish();
  unsigned char md[Digest::kSize];
  EXPECT_TRUE(digest.finish(md));
  return hex(md, sizeof(md));
}

struct BodyCase {
  const char* name;
  Canonicalization canon;
  std::string body;
  // What is hashed after the headers: the line that ends them, then the body, without the
  // empty lines at the end (the separator line counts as the first of them).
  std::string hashed;
};

const BodyCase kBodyCases[] = {
    {"SimpleEmpty", Canonicalization::Simple, "", ""},
    {"SimpleOnlyEmptyLines", Canonicalization::Simple, "\r\n\r\n\r\n", ""},
    {"SimpleOneLine", Canonicalization::Simple, "abc\r\n", "\r\nabc\r\n"},
    {"SimpleTrailingEmptyLines", Canonicalization::Simple, "abc\r\n\r\n\r\n", "\r\nabc\r\n"},
    {"SimpleLeadingEmptyLines", Canonicalization::Simple, "\r\n\r\nabc\r\n", "\r\n\r\n\r\nabc\r\n"},
    {"SimpleEmptyLinesInside", Canonicalization::Simple, "a\r\n\r\n\r\nb\r\n\r\n",
     "\r\na\r\n\r\n\r\nb\r\n"},
    {"SimpleNoFinalLineEnd", Canonicalization::Simple, "abc\r\n\r\nx", "\r\nabc\r\n\r\nx"},
    {"SimpleKeepsBlanks", Canonicalization::Simple, "a \t b\r\n  \r\n", "\r\na \t b\r\n  \r\n"},
    {"SimpleLoneCrLineAtEnd", Canonicalization::Simple, "abc\r\n\r", "\r\nabc\r\n\r"},
    {"SimpleBareLfIsNotEmptyLine", Canonicalization::Simple, "abc\n\n", "\r\nabc\n\n"},
    // Only CR LF ends a line: "abc LF" before the last CR LF is one line, not an empty one.
    {"SimpleBareLfBeforeFinalCrLf", Canonicalization::Simple, "abc\n\r\n", "\r\nabc\n\r\n"},
    {"SimpleLineOfABareLfAtEnd", Canonicalization::Simple, "abc\r\n\n\r\n\r\n",
     "\r\nabc\r\n\n\r\n"},
    {"SimpleOnlyABareLf", Canonicalization::Simple, "\n", "\r\n\n"},
    {"SimpleEmptyLineThenBareLf", Canonicalization::Simple, "\r\n\n", "\r\n\r\n\n"},
    {"SimpleCrCrLf", Canonicalization::Simple, "abc\r\r\n\r\n", "\r\nabc\r\r\n"},
    {"SimpleLineOfACrAtEnd", Canonicalization::Simple, "abc\r\n\r\r\n\r\n", "\r\nabc\r\n\r\r\n"},
    {"SimpleCrInsideLine", Canonicalization::Simple, "a\rb\r\n\r\n", "\r\na\rb\r\n"},
    {"NofwsEmpty", Canonicalization::Nofws, "", ""},
    {"NofwsRemovesBlanks", Canonicalization::Nofws, "a b\tc \r\n", "\r\nabc\r\n"},
    {"NofwsBlankLinesAtEndAreEmpty", Canonicalization::Nofws, "x\r\n  \r\n\t\r\n", "\r\nx\r\n"},
    {"NofwsBlankLineInside", Canonicalization::Nofws, "x\r\n  \r\ny\r\n", "\r\nx\r\n\r\ny\r\n"},
    {"NofwsDropsLoneCrAndLf", Canonicalization::Nofws, "a\rb\nc\r\n", "\r\nabc\r\n"},
    {"NofwsCrCrLf", Canonicalization::Nofws, "a\r\r\n\r\n", "\r\na\r\n"},
    // An LF without CR goes when it follows a byte that is not a CR and did not lose an LF
    // already; of a run of them every second one stays.
    {"NofwsTwoBareLf", Canonicalization::Nofws, "a\n\nb\r\n", "\r\na\nb\r\n"},
    {"NofwsFourBareLf", Canonicalization::Nofws, "a\n\n\n\nb\r\n", "\r\na\n\nb\r\n"},
    {"NofwsBlanksBetweenBareLf", Canonicalization::Nofws, "a\n \t\nb\r\n", "\r\na\nb\r\n"},
    {"NofwsBareLfAfterLineEnd", Canonicalization::Nofws, "a\r\n\nb\r\n", "\r\na\r\nb\r\n"},
    {"NofwsTwoBareLfAfterLineEnd", Canonicalization::Nofws, "a\r\n\n\nb\r\n", "\r\na\r\n\nb\r\n"},
    {"NofwsBareLfFirst", Canonicalization::Nofws, "\nb\r\n", "\r\n\nb\r\n"},
    {"NofwsBareLfAfterLoneCr", Canonicalization::Nofws, "a\rx\n\r\r\nb\r\n", "\r\nax\r\nb\r\n"},
    {"NofwsNoFinalLineEnd", Canonicalization::Nofws, "a b", "\r\nab"},
    // RFC 4870 tests a line for emptiness after all SP, HTAB, CR and LF are removed: a line
    // of nothing but those is empty (CR LF inside the body, nothing at its end), whether it
    // is ended by CR LF or is the last line without one. Mail::DKIM, given the message whole,
    // hashes the LFs of such a line after its input's last CR LF ("abc CR LF LF" there is
    // "abc CR LF LF") and at the start of the body.
    {"NofwsBareLfAfterLastLineEnd", Canonicalization::Nofws, "abc\r\n\n", "\r\nabc\r\n"},
    {"NofwsBareLfsAfterLastLineEnd", Canonicalization::Nofws, "abc\r\n\n\n", "\r\nabc\r\n"},
    {"NofwsBareLfsAndBlanksAfterLastLineEnd", Canonicalization::Nofws, "abc\r\n \n\t\n\n \r",
     "\r\nabc\r\n"},
    {"NofwsLineOfBareLfsAtEnd", Canonicalization::Nofws, "abc\r\n\n\n\r\n\r\n", "\r\nabc\r\n"},
    {"NofwsLineOfBareLfsInside", Canonicalization::Nofws, "a\r\n\n\n\r\nb\r\n",
     "\r\na\r\n\r\nb\r\n"},
    {"NofwsLineOfABareLfFirst", Canonicalization::Nofws, "\n\r\nb\r\n", "\r\n\r\nb\r\n"},
    {"NofwsOnlyBareLfs", Canonicalization::Nofws, "\n \n\n", ""},
    // A line with content keeps the LFs Mail::DKIM keeps; RFC 4870 would remove every one.
    {"NofwsBareLfsBeforeContentAtEnd", Canonicalization::Nofws, "abc\r\n\n\nxyz",
     "\r\nabc\r\n\nxyz"},
    {"NofwsBareLfBeforeContentAtEnd", Canonicalization::Nofws, "abc\r\n\nxyz", "\r\nabc\r\nxyz"},
    {"NofwsOnlyBlanks", Canonicalization::Nofws, "   \t ", ""},
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodyCanonicalizationTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyCanonicalizationTest, HashesTheCanonicalFormWholeAndInAnyPieces) {
  const BodyCase& c = GetParam();
  std::string expected = sha1Hex(c.hashed);
  EXPECT_EQ(canonicalDigest(c.canon, c.body, {}), expected) << "one piece";
  // Every split into two pieces, and one byte at a time with empty pieces between.
  for (size_t cut = 0; cut <= c.body.size(); ++cut) {
    EXPECT_EQ(canonicalDigest(c.canon, c.body, {cut}), expected) << "split at " << cut;
  }
  std::vector<size_t> bytes;
  for (size_t i = 0; i < c.body.size(); ++i) {
    bytes.push_back(1);
    bytes.push_back(0);
  }
  EXPECT_EQ(canonicalDigest(c.canon, c.body, bytes), expected) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Table, BodyCanonicalizationTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// LFs held back over many internal buffers: those of an empty line go, those of a line with
// content are hashed in front of it.
TEST(BodyCanonicalizationTest, LongRunsOfBareLfsAtALineStart) {
  const std::string run(20001, '\n');
  const struct {
    std::string body;
    std::string hashed;
  } cases[] = {
      {"a\r\n" + run + "\r\nb\r\n", "\r\na\r\n\r\nb\r\n"},
      {"a\r\n" + run + "\r\n", "\r\na\r\n"},
      {"a\r\n" + run, "\r\na\r\n"},
      {"a\r\n" + run + "x\r\n", "\r\na\r\n" + std::string(10000, '\n') + "x\r\n"},
      {run + "x\r\n", "\r\n" + std::string(10001, '\n') + "x\r\n"},
      {"a\r\n" + run + "x\r\n" + run + "\r\n" + run + "y",
       "\r\na\r\n" + std::string(10000, '\n') + "x\r\n\r\n" + std::string(10000, '\n') + "y"},
  };
  for (const auto& c : cases) {
    std::string expected = sha1Hex(c.hashed);
    EXPECT_EQ(canonicalDigest(Canonicalization::Nofws, c.body, {}), expected);
    for (unsigned seed = 1; seed <= 5; ++seed) {
      EXPECT_EQ(canonicalDigest(Canonicalization::Nofws, c.body,
                                zuv::dktest::randomPieces(c.body.size(), 3000, seed)),
                expected)
          << "seed " << seed;
    }
    for (size_t cut :
         {size_t{1}, size_t{3}, size_t{4}, size_t{8190}, size_t{8195}, c.body.size() - 1}) {
      EXPECT_EQ(canonicalDigest(Canonicalization::Nofws, c.body, {cut}), expected) << "cut " << cut;
    }
  }
}

TEST(BodyCanonicalizationTest, LongRandomBodiesGiveTheSameDigestForRandomPieces) {
  // Bodies made of the characters that matter: text, blanks, CR, LF.
  const char alphabet[] = {'a', 'b', ' ', '\t', '\r', '\n', '\r', '\n'};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::string body;
    std::vector<size_t> picks = zuv::dktest::randomPieces(3000, 7, seed);
    for (size_t p : picks) body.push_back(alphabet[p]);
    for (Canonicalization canon : {Canonicalization::Simple, Canonicalization::Nofws}) {
      std::string whole = canonicalDigest(canon, body, {});
      EXPECT_EQ(
          canonicalDigest(canon, body, zuv::dktest::randomPieces(body.size(), 50, seed + 100)),
          whole)
          << "seed " << seed;
    }
  }
}

TEST(HeaderCanonicalizationTest, SimpleKeepsTheFieldAndNofwsRemovesAllFoldingSpace) {
  HeaderBlock block;
  std::string text = "Subject : Hello \t there\r\n\tfolded  line\r\nTo: a@b.c\r\n\r\n";
  block.feed(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  ASSERT_EQ(block.state(), HeaderBlock::State::Complete);
  ASSERT_EQ(block.fields().size(), 2u);
  EXPECT_EQ(block.fields()[0].name, "Subject");
  std::string simple, nofws;
  appendCanonicalField(block.fields()[0], false, simple);
  appendCanonicalField(block.fields()[0], true, nofws);
  EXPECT_EQ(simple, "Subject : Hello \t there\r\n\tfolded  line\r\n");
  EXPECT_EQ(nofws, "Subject:Hellotherefoldedline\r\n");
}

struct BlockCase {
  const char* name;
  std::string text;
  HeaderBlock::State state;        // after the text was fed
  std::vector<std::string> names;  // of the fields, once complete ("" a line without a name)
};

// Lines end with CR LF only; a line that is not "name: value" is a field without a name,
// never a reason to refuse the block; a block without its empty line is complete at the end
// of the message.
const BlockCase kBlockCases[] = {
    {"Plain", "From: a@b.c\r\nTo: d@e.f\r\n\r\nbody", HeaderBlock::State::Complete, {"From", "To"}},
    {"NoHeadersAtAll", "\r\nbody", HeaderBlock::State::Complete, {}},
    {"NoColon", "From a@b.c\r\n\r\nbody", HeaderBlock::State::Complete, {""}},
    {"MboxFromLine",
     "From joe@example.com  Wed Dec 16 09:00:00 2026\r\nFrom: a@b.c\r\n\r\nbody",
     HeaderBlock::State::Complete,
     {"", "From"}},
    {"ContinuationFirst",
     " folded\r\nFrom: a@b.c\r\n\r\nbody",
     HeaderBlock::State::Complete,
     {"", "From"}},
    {"ContinuationOfALineWithoutName",
     "X Y: 1\r\n\tmore\r\nTo: d@e.f\r\n\r\nbody",
     HeaderBlock::State::Complete,
     {"", "To"}},
    {"EmptyName", ": value\r\n\r\nbody", HeaderBlock::State::Complete, {""}},
    {"BlanksBeforeColon", "Subject \t: x\r\n\r\nbody", HeaderBlock::State::Complete, {"Subject"}},
    {"SpaceInName", "X Spaced Name: v\r\n\r\nbody", HeaderBlock::State::Complete, {""}},
    {"EightBitInName", "X-\xe9t\xe9: v\r\n\r\nbody", HeaderBlock::State::Complete, {""}},
    {"ControlInName",
     std::string("Fr\0om: a@b.c\r\n\r\nbody", 20),
     HeaderBlock::State::Complete,
     {""}},
    {"BinaryValue",
     std::string("X-Bin: \x01\x02\xff\0x\r\n\r\nbody", 20),
     HeaderBlock::State::Complete,
     {"X-Bin"}},
    {"CrStartsLine",
     "From: a@b.c\r\n\rX: y\r\n\r\nbody",
     HeaderBlock::State::Complete,
     {"From", ""}},
    {"BareLfStartsLine",
     "From: a@b.c\r\n\nTo: d@e.f\r\n\r\nbody",
     HeaderBlock::State::Complete,
     {"From", ""}},
    {"BareLineFeedsEndNoLine",
     "From: a@b.c\nTo: d@e.f\n\nbody",
     HeaderBlock::State::Collecting,
     {"From"}},
    {"NoEmptyLine", "From: a@b.c\r\nTo: d@e.f\r\n", HeaderBlock::State::Collecting, {"From", "To"}},
    {"NoEmptyLineNorLineEnd",
     "From: a@b.c\r\nTo: d@e.f",
     HeaderBlock::State::Collecting,
     {"From", "To"}},
    {"EndsWithCrAtLineStart", "From: a@b.c\r\n\r", HeaderBlock::State::Collecting, {"From", ""}},
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class HeaderBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(HeaderBlockTest, SplitsTheBlockIntoFields) {
  const BlockCase& c = GetParam();
  for (size_t cut = 0; cut <= c.text.size(); ++cut) {
    SCOPED_TRACE("split at " + std::to_string(cut));
    HeaderBlock block;
    const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
    size_t used = block.feed(p, cut);
    if (block.state() == HeaderBlock::State::Collecting)
      used += block.feed(p + cut, c.text.size() - cut);
    ASSERT_EQ(block.state(), c.state);
    size_t bodyAt = c.text.rfind("body");
    EXPECT_EQ(used, c.state == HeaderBlock::State::Complete ? bodyAt : c.text.size());
    block.finish();
    ASSERT_EQ(block.state(), HeaderBlock::State::Complete);
    std::vector<std::string> names;
    std::string joined;
    for (const HeaderField& f : block.fields()) {
      names.emplace_back(f.name);
      joined.append(f.raw);
    }
    EXPECT_EQ(names, c.names);
    // The fields hold every byte of the block but its empty line.
    EXPECT_EQ(joined, c.text.substr(
                          0, c.state == HeaderBlock::State::Complete ? bodyAt - 2 : c.text.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderBlockTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderCanonicalizationTest, AFieldWithoutLineEndGetsOneInBothForms) {
  HeaderBlock block;
  std::string text = "From: a@b.c\r\nTo: d@e.f\r";
  block.feed(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  block.finish();
  ASSERT_EQ(block.fields().size(), 2u);
  std::string simple, nofws;
  appendCanonicalField(block.fields()[1], false, simple);
  appendCanonicalField(block.fields()[1], true, nofws);
  EXPECT_EQ(simple, "To: d@e.f\r\r\n");
  EXPECT_EQ(nofws, "To:d@e.f\r\n");
}

TEST(HeaderBlockTest, OverflowKeepsNoFieldsButTellsWhetherASignatureBegan) {
  std::string line = "X-Long: " + std::string(1000, 'x') + "\r\n";
  struct {
    std::string before;  // lines before the long ones
    std::string after;   // after them, past the limit
    bool signature;
  } cases[] = {
      {"From: a@b.c\r\n", "To: d@e.f\r\n\r\nDomainKey-Signature: in the body\r\n", false},
      {"DomainKey-Signature: a=rsa-sha1\r\n", "", true},
      {"", "dOMAINKEY-SIGNATURE \t: x\r\n\r\n", true},
      {"", "X-DomainKey-Signature: x\r\nDomainKey-Signatures: x\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    std::string text = c.before;
    while (text.size() <= HeaderBlock::kMaxBytes) text += line;
    text += c.after;
    HeaderBlock block;
    size_t fed = 0;
    // In pieces of 1000 bytes, so the name may be cut anywhere.
    while (fed < text.size()) {
      size_t n = std::min<size_t>(1000, text.size() - fed);
      EXPECT_EQ(block.feed(reinterpret_cast<const unsigned char*>(text.data()) + fed, n), n);
      fed += n;
    }
    EXPECT_EQ(block.state(), HeaderBlock::State::Overflow);
    EXPECT_TRUE(block.fields().empty());
    EXPECT_EQ(block.signatureSeen(), c.signature) << c.before << c.after;
  }
}

TEST(HeaderBlockTest, RefusesABlockOverTheLimitWithoutGrowingFurther) {
  HeaderBlock block;
  std::string line = "X-Long: " + std::string(1000, 'x') + "\r\n";
  size_t fed = 0;
  while (block.state() == HeaderBlock::State::Collecting && fed < 4 * HeaderBlock::kMaxBytes) {
    block.feed(reinterpret_cast<const unsigned char*>(line.data()), line.size());
    fed += line.size();
  }
  EXPECT_EQ(block.state(), HeaderBlock::State::Overflow);
  EXPECT_LE(fed, HeaderBlock::kMaxBytes + line.size());
}

}  // namespace
}  // namespace zuv::dk
