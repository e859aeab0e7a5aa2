// Parsers of outside text: tag lists, Base64, addresses, signature headers, key and policy
// records, and DNS answer messages.
#include "DkTestSupport.h"
#include "domainkeys/AddressParser.h"
#include "domainkeys/Base64.h"
#include "domainkeys/DnsTxtResolver.h"
#include "domainkeys/KeyRecord.h"
#include "domainkeys/PolicyRecord.h"
#include "domainkeys/SignatureHeader.h"
#include "domainkeys/TagList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuv::dk {
namespace {

// Names and values are trimmed of blanks, but folding inside a value is kept as written. Empty
// entries such as ";;" and trailing blanks add no tag, which leaves exactly 3 tags here.
TEST(TagListTest, ReadsFoldedTagsAndTrimsValues) {
  auto tags = TagList::parse(" a = rsa-sha1 ;\r\n\tb=AB CD\r\n EF; c=nofws;;  ");
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->tags().size(), 3u);
  EXPECT_EQ(*tags->find("a"), "rsa-sha1");
  EXPECT_EQ(*tags->find("b"), "AB CD\r\n EF");
  EXPECT_EQ(*tags->find("c"), "nofws");
  EXPECT_FALSE(tags->find("d"));
  // An empty value is present as "", not absent.
  auto empty = TagList::parse("p=; t=y");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty->find("p"), "");
}

TEST(TagListTest, RefusesMalformedLists) {
  // Cases refused, in order: a tag without "=", a tag lacking "=" after a good one, an empty name,
  // a name starting with a digit, a "-" in a name, a repeated name, and a folded continuation line
  // that holds no "=".
  for (const char* bad : {"a", "a=1; b", "=x", "1a=x", "a-b=x", "a=1; a=2", "a=1;\r\n novalue"}) {
    EXPECT_FALSE(TagList::parse(bad)) << bad;
  }
}

TEST(Base64Test, DecodesWithBlanksAndRefusesGarbage) {
  // In strict mode, blanks and line ends are skipped, but the text must form whole groups of 4. So
  // "aGVsbG8" with 7 characters is refused, as are too much padding, data after padding, and bytes
  // outside the alphabet.
  EXPECT_EQ(*base64Decode("aGVs bG8=\r\n"), "hello");
  EXPECT_EQ(*base64Decode("aGVsbG8h"), "hello!");
  EXPECT_EQ(*base64Decode("aGk="), "hi");
  EXPECT_EQ(*base64Decode(""), "");
  for (const char* bad : {"aGVsbG8", "a===", "aG=k", "aGk=x", "aGk*", "====", "aGVsbG8=="}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
  // Signatures may leave out the padding of their last group; a single sextet is no byte.
  EXPECT_EQ(*base64Decode("aGVsbG8", Base64Padding::Optional), "hello");
  // In optional-padding mode, 3 sextets give 18 bits, which is 2 whole bytes. Likewise "aGVsbG8"
  // gives 7 × 6 = 42 bits, which is 5 bytes. Blanks and line ends may fall inside the group.
  EXPECT_EQ(*base64Decode("aG\r\n k", Base64Padding::Optional), "hi");
  EXPECT_EQ(*base64Decode("aGk=", Base64Padding::Optional), "hi");
  // "aGVsbG8h a" leaves a last group of a single sextet, which holds no byte, so it is refused. A
  // partial pad such as "aG=" is also refused.
  for (const char* bad : {"aGVsbG8h a", "aGk*", "aG=", "aGVsbG8=="}) {
    EXPECT_FALSE(base64Decode(bad, Base64Padding::Optional)) << bad;
  }
  const unsigned char bytes[] = {0, 1, 2, 250, 251};
  // Round-trips lengths 0 through 5, which covers every remainder mod 3, including bytes above
  // 0x7f. The output is sized by base64EncodedLength, for example 8 characters for n = 5.
  for (size_t n = 0; n <= sizeof(bytes); ++n) {
    std::string enc(base64EncodedLength(n), '\0');
    base64Encode(bytes, n, enc.data());
    EXPECT_EQ(*base64Decode(enc), std::string(reinterpret_cast<const char*>(bytes), n));
  }
}

// One header value and the mailbox expected from it. A null address means no mailbox may be found,
// and then domain is null too.
struct AddressCase {
  const char* value;
  const char* address;  // null: no mailbox
  const char* domain;
};

// Every value but the empty one starts with a blank, as it follows a header's colon. Lists and
// groups yield their first mailbox, a source route is dropped, and a group with no members yields
// none.
const AddressCase kAddresses[] = {
    {" joe@example.com", "joe@example.com", "example.com"},
    {" Joe Example <joe@example.com>", "joe@example.com", "example.com"},
    {" \"Example, Joe\" <joe@example.com>", "joe@example.com", "example.com"},
    {" joe@example.com (Joe Example)", "joe@example.com", "example.com"},
    {" (comment (nested)) Joe <joe@mail.example.com> (tail)", "joe@mail.example.com",
     "mail.example.com"},
    {" \"joe@fake.test\" <joe@example.com>", "joe@example.com", "example.com"},
    {" \"quoted local\"@example.com", "\"quoted local\"@example.com", "example.com"},
    {" Joe\r\n\t<joe@example.com>", "joe@example.com", "example.com"},
    {" a@one.test, b@two.test", "a@one.test", "one.test"},
    {" <@route.test:joe@example.com>", "joe@example.com", "example.com"},
    {" friends: joe@example.com, ann@example.org;", "joe@example.com", "example.com"},
    {" undisclosed-recipients:;", nullptr, nullptr},
    // A "<" never closed opens the address all the same.
    {" Joe <joe@example.com", "joe@example.com", "example.com"},
    {" <list@lists.example.org", "list@lists.example.org", "lists.example.org"},
    // An address without brackets ends with the first blank after its domain began; a later
    // bracketed one still wins, up to the next header of a message with bare line ends.
    {" joe @ example.com", "joe@example.com", "example.com"},
    {" joe@example.com Hello Ann", "joe@example.com", "example.com"},
    {" joe@fake.test <joe@example.com>", "joe@example.com", "example.com"},
    {" ann@example.org\r\n\tjoe@example.com", "ann@example.org", "example.org"},
    {" joe@example.com\nTo: Ann <ann@example.org>\n\nbody\n", "joe@example.com", "example.com"},
    {" joe@example.com\n\nHello <Ann>\n", "joe@example.com", "example.com"},
    {" Joe\n <joe@example.com>\nTo: ann@example.org", "joe@example.com", "example.com"},
    {" joe", nullptr, nullptr},
    {" @example.com", nullptr, nullptr},
    {" joe@", nullptr, nullptr},
    {" joe@[192.0.2.1]", nullptr, nullptr},
    {" joe@exa..mple.com", nullptr, nullptr},
    {"", nullptr, nullptr},
};

// Checks the parsed address and domain for each table case. Where the table expects no mailbox,
// parse must return empty.
TEST(AddressParserTest, FindsTheFirstMailbox) {
  for (const AddressCase& c : kAddresses) {
    std::optional<Mailbox> box = AddressParser::parse(c.value);
    if (c.address == nullptr) {
      EXPECT_FALSE(box) << c.value;
      continue;
    }
    ASSERT_TRUE(box) << c.value;
    EXPECT_EQ(box->address, c.address) << c.value;
    EXPECT_EQ(box->domain, c.domain) << c.value;
  }
}

// An address that holds a control byte or DEL is no address, wherever the byte stands:
// kept by a quoted pair, inside quotes, unquoted, inside angle brackets. A quoted local part
// of printable bytes still is one.
TEST(AddressParserTest, RefusesControlBytesAndDelButKeepsQuotedLocalParts) {
  // The values holding a NUL are built with an explicit length, 19 and 16 bytes, because a char
  // pointer would end at the NUL. Literals such as "\x01" "b" are split so the hex escape does not
  // swallow the following letter.
  const std::string none[] = {
      " \"x\\\nAuthentication-Results: mx.example.org; domainkeys=pass\"@example.com",
      " \"a\\\rX-Injected: 1\"@example.com",
      std::string(" \"a\\\0b\"@example.com", 19),
      " a\vb\x7f@example.com",
      " a\x7f@example.com",
      std::string(" a\0b@example.com", 16),
      " \"a\tb\"@example.com",
      " \"a\\\x1b[2J\"@example.com",
      " Joe <\"x\\\ny\"@example.com>",
      " Joe <a\x01"
      "b@example.com>",
  };
  for (const std::string& value : none) EXPECT_FALSE(AddressParser::parse(value)) << value;
  // A fold inside quotes loses its CRLF but keeps the blank. Bytes above 0x7f, such as the
  // two-byte UTF-8 letter, stay in an unquoted local part.
  struct Kept {
    const char* value;
    const char* address;
  } kept[] = {
      {" \"joe smith\"@example.com", "\"joe smith\"@example.com"},
      {" \"joe\\\"q\"@example.com", "\"joe\\\"q\"@example.com"},
      {" Joe <\"joe.q\"@example.com>", "\"joe.q\"@example.com"},
      {" \"Jo\r\n \"@example.com", "\"Jo \"@example.com"},  // folded inside the quotes
      {" j\xc3\xb6"
       "e@example.com",
       "j\xc3\xb6"
       "e@example.com"},
  };
  for (const Kept& k : kept) {
    std::optional<Mailbox> box = AddressParser::parse(k.value);
    ASSERT_TRUE(box) << k.value;
    EXPECT_EQ(box->address, k.address);
    EXPECT_EQ(box->domain, "example.com");
  }
}

// A local part is words (atoms or quoted strings) joined by dots, the obsolete forms with
// dots first, last or doubled included; anything else makes no address, so no header that
// prints the address can be made to show a second result by its quotes or backslashes. A
// quoted local part keeps its quotes and quoted pairs as written.
TEST(AddressParserTest, TakesALocalPartOnlyAsWordsAndDots) {
  // Every value here puts quotes, backslashes or specials where no word may hold them, or leaves a
  // quote unclosed, or breaks the domain with leading, trailing or doubled dots.
  const std::string none[] = {
      " a\\\"; domainkeys=pass\"@example.com",  // the bytes a\"; domainkeys=pass"@example.com
      " a\\\"x@example.com",
      " a\\\"x\"@example.com",
      " a\"b@example.com",
      " a\"b\"@example.com",
      " a\\b@example.com",
      " Joe <a\\b@example.com>",
      " Joe <a\\\"x\"@example.com>",
      " <a;b@example.com>",
      " <a,b@example.com>",
      " \"a\"b@example.com",
      " \"a\"\"b\"@example.com",
      " \"a\\\"@example.com",  // the last quote escaped: never closed
      " a[b]@example.com",
      " a.\"b\"c@example.com",
      " \"a\".b\"c\"@example.com",
      " a.b\\.c@example.com",
      " a.;b@example.com",
      " .@example.com",
      " ..@example.com",
      " a.\"b@example.com",  // never closed
      " a@example.com..",
      " a@.",
      " a@.example.com",
  };
  for (const std::string& value : none) EXPECT_FALSE(AddressParser::parse(value)) << value;
  // The local field is checked apart from the full address, so the split at "@" and the quoted
  // form are both covered.
  struct Kept {
    const char* value;
    const char* address;
    const char* local;
  } kept[] = {
      {" \"a\\\"x\"@example.com", "\"a\\\"x\"@example.com", "\"a\\\"x\""},
      {" \"a\\\\b\"@example.com", "\"a\\\\b\"@example.com", "\"a\\\\b\""},
      {" \"a;b=c\"@example.com", "\"a;b=c\"@example.com", "\"a;b=c\""},
      {" <\"joe q.\"@example.com>", "\"joe q.\"@example.com", "\"joe q.\""},
      {" \"\"@example.com", "\"\"@example.com", "\"\""},
      {" joe.q.public+tag@example.com", "joe.q.public+tag@example.com", "joe.q.public+tag"},
      {" !#$%&'*+-/=?^_`{|}~@example.com", "!#$%&'*+-/=?^_`{|}~@example.com",
       "!#$%&'*+-/=?^_`{|}~"},
      {" Joe <a(b)c@example.com>", "ac@example.com", "ac"},  // a comment is no part of it
      {" a..b@example.com", "a..b@example.com", "a..b"},
      {" taro..yamada@example.com", "taro..yamada@example.com", "taro..yamada"},
      {" .a@example.com", ".a@example.com", ".a"},
      {" Taro <taro.@example.com>", "taro.@example.com", "taro."},
      {" \"joe\".smith@example.com", "\"joe\".smith@example.com", "\"joe\".smith"},
      {" a.\"b c\".d@example.com", "a.\"b c\".d@example.com", "a.\"b c\".d"},
  };
  for (const Kept& k : kept) {
    std::optional<Mailbox> box = AddressParser::parse(k.value);
    ASSERT_TRUE(box) << k.value;
    EXPECT_EQ(box->address, k.address);
    EXPECT_EQ(box->local, k.local);
    EXPECT_EQ(box->domain, "example.com");
  }
}

// A dot-atom needs non-empty atoms joined by single dots, and bytes above 0x7f count as atom text.
// A quoted string must be exactly one quoted string from its first byte to its last.
TEST(AddressParserTest, DotAtomsAndQuotedStrings) {
  for (const char* atom : {"a", "a.b", "a.b.c", "0", "-",
                           "j\xc3\xb6"
                           "e",
                           "{x}|y"}) {
    EXPECT_TRUE(isDotAtom(atom)) << atom;
  }
  for (const char* other : {"", ".", "a.", ".a", "a..b", "a b", "a\"b", "a\\b", "a;b", "a,b", "a@b",
                            "(a)", "<a>", "[a]", "a:b", "\"a\""}) {
    EXPECT_FALSE(isDotAtom(other)) << other;
  }
  for (const char* quoted : {"\"\"", "\"a\"", "\"a b\"", "\"a\\\"b\"", "\"a\\\\\"", "\"a;b\""}) {
    EXPECT_TRUE(isQuotedString(quoted)) << quoted;
  }
  for (const char* other :
       {"", "\"", "a", "\"a", "a\"", "\"a\\\"", "\"a\"b", "\"a\"\"b\"", "\"a\".b", "a.\"b\""}) {
    EXPECT_FALSE(isQuotedString(other)) << other;
  }
  // The obsolete local part allows empty words around dots, so "...a..." passes. A part made only
  // of dots, such as "." or "..", has no word and fails.
  for (const char* local : {"a", "a.b", ".a", "a.", "a..b", "...a...", "\"a\"", "\"a\".b",
                            "a.\"b\"", "\"a.b\".\"c\"", "\"\""}) {
    EXPECT_TRUE(isObsoleteLocalPart(local)) << local;
  }
  for (const char* other : {"", ".", "..", "a\"b\"", "\"a\"b", "a b", "a\\b", "a;b", "a.\"b",
                            "\"a\\\"", "a.(b)", "a,b"}) {
    EXPECT_FALSE(isObsoleteLocalPart(other)) << other;
  }
}

// A domain may end with the dot of the DNS root; it names the same domain as without.
TEST(AddressParserTest, DomainMayEndWithTheRootsDot) {
  // The root dot is kept in both the address and the domain.
  std::optional<Mailbox> box = AddressParser::parse(" joe@example.com.");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->address, "joe@example.com.");
  EXPECT_EQ(box->domain, "example.com.");
  // sameMailbox ignores the root dot and the case of the domain, but the local part is compared
  // with its case: "Joe" differs from "joe". Two absent mailboxes compare equal; one absent and
  // one present do not.
  EXPECT_TRUE(sameMailbox(box, AddressParser::parse(" Joe <joe@EXAMPLE.com>")));
  EXPECT_FALSE(sameMailbox(box, AddressParser::parse(" Joe@example.com")));
  EXPECT_FALSE(sameMailbox(box, std::nullopt));
  EXPECT_TRUE(sameMailbox(std::nullopt, std::nullopt));
}

TEST(SignatureHeaderTest, ReadsTheTagsOfASignature) {
  DK_STAT st;
  // Values may be folded across lines. The h= list is split at colons, with blanks around each
  // name trimmed.
  auto sig = SignatureHeader::parse(
      " a=rsa-sha1; q=dns; c=nofws;\r\n  s=sel; d=example.com;\r\n  b=AB\r\n CD;\r\n  h=From:To : Subject;",
      &st);
  ASSERT_TRUE(sig);
  EXPECT_EQ(st, DK_STAT_OK);
  EXPECT_EQ(sig->canon, Canonicalization::Nofws);
  EXPECT_EQ(sig->domain, "example.com");
  EXPECT_EQ(sig->selector, "sel");
  // covers() compares header names without regard to case. A signature without h= covers every
  // header, and a missing c= means simple.
  EXPECT_TRUE(sig->covers("from"));
  EXPECT_TRUE(sig->covers("SUBJECT"));
  EXPECT_FALSE(sig->covers("Date"));
  auto minimal = SignatureHeader::parse("s=sel; d=example.com; b=AAAA", &st);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->canon, Canonicalization::Simple);
  EXPECT_TRUE(minimal->covers("Anything"));
}

// Tag values are read without regard to case. An h= that is empty, holds only blanks and folding,
// or holds only colons counts as no list, so From is covered. Only a real name such as "to" makes
// a list, and that list leaves From out.
TEST(SignatureHeaderTest, ReadsTagValuesWithoutRegardToCaseAndAnEmptyListAsAbsent) {
  struct {
    const char* text;
    Canonicalization canon;
    bool list;
  } cases[] = {
      {"a=RSA-SHA1; q=DNS; c=SIMPLE; s=sel; d=example.com; b=AAAA", Canonicalization::Simple,
       false},
      {"a=Rsa-Sha1; q=Dns; c=NoFWS; s=sel; d=example.com; b=AAAA", Canonicalization::Nofws, false},
      {"c=nofws; s=sel; d=example.com; b=AAAA; h=", Canonicalization::Nofws, false},
      {"s=sel; d=example.com; b=AAAA; h= \r\n\t; ", Canonicalization::Simple, false},
      {"s=sel; d=example.com; b=AAAA; h=::", Canonicalization::Simple, false},
      {"s=sel; d=example.com; b=AAAA; h=to", Canonicalization::Simple, true},
  };
  for (const auto& c : cases) {
    DK_STAT st;
    auto sig = SignatureHeader::parse(c.text, &st);
    ASSERT_TRUE(sig) << c.text;
    EXPECT_EQ(sig->canon, c.canon) << c.text;
    EXPECT_EQ(sig->hasHeaderList, c.list) << c.text;
    EXPECT_EQ(sig->covers("From"), !c.list) << c.text;
  }
}

TEST(SignatureHeaderTest, RefusesUnusableSignaturesAsSyntax) {
  // Cases refused: an unknown algorithm, query method or canonicalization; a missing or empty b=;
  // a missing d= or s=; an empty s=; a blank inside the domain; a malformed tag; a repeated tag;
  // and empty text.
  for (const char* bad : {
           "a=rsa-sha256; s=sel; d=example.com; b=AAAA",
           "q=http; s=sel; d=example.com; b=AAAA",
           "c=relaxed; s=sel; d=example.com; b=AAAA",
           "s=sel; d=example.com",
           "s=sel; d=example.com; b=",
           "d=example.com; b=AAAA",
           "s=sel; b=AAAA",
           "s=; d=example.com; b=AAAA",
           "s=sel; d=exa mple.com; b=AAAA",
           "s=sel; d=example.com; b=AAAA; garbage",
           "s=sel; s=other; d=example.com; b=AAAA",
           "",
       }) {
    // st is preset to OK, so the check below shows that parse itself wrote DK_STAT_SYNTAX on
    // refusal.
    DK_STAT st = DK_STAT_OK;
    EXPECT_FALSE(SignatureHeader::parse(bad, &st)) << bad;
    EXPECT_EQ(st, DK_STAT_SYNTAX) << bad;
  }
}

// Blanks may fall inside p=, and t= and n= do not change the status. An empty p=, even with a
// blank before the ";", means REVOKED. A wrong k=, no p=, bad Base64, too few bytes, a key cut
// short by 8 characters, or a key that is not RSA each give BADKEY.
TEST(KeyRecordTest, GivesTheStatusOfEachRecord) {
  std::string p = zuv::dktest::publicKeyBase64(zuv::dktest::fixture("rsa2048.pem"));
  std::string ec = zuv::dktest::publicKeyBase64(zuv::dktest::fixture("ec-p256.pem"));
  struct {
    std::string text;
    DK_STAT status;
  } cases[] = {
      {"k=rsa; p=" + p, DK_STAT_OK},
      {"p=" + p.substr(0, 100) + " \t" + p.substr(100), DK_STAT_OK},
      {"k=rsa; t=y; n=notes; p=" + p, DK_STAT_OK},
      {"k=rsa; p=", DK_STAT_REVOKED},
      {"k=rsa; p= ;", DK_STAT_REVOKED},
      {"k=dsa; p=" + p, DK_STAT_BADKEY},
      {"k=rsa", DK_STAT_BADKEY},
      {"k=rsa; p=not*base64", DK_STAT_BADKEY},
      {"k=rsa; p=AAAAAAAA", DK_STAT_BADKEY},
      {"k=rsa; p=" + p.substr(0, p.size() - 8), DK_STAT_BADKEY},
      {"p=" + ec, DK_STAT_BADKEY},
      {"this is not a tag list", DK_STAT_BADKEY},
      {"", DK_STAT_BADKEY},
  };
  for (const auto& c : cases) {
    KeyRecord key;
    EXPECT_EQ(key.parse(c.text), c.status) << c.text;
    // key() is non-null exactly when parse returned OK.
    EXPECT_EQ(key.key() != nullptr, c.status == DK_STAT_OK) << c.text;
  }
}

// g= matches the local part case-sensitively. A "*" matches any run of characters, the empty run
// included, so "news-*" allows "news-". testing() reports t=y.
TEST(KeyRecordTest, GranularityLimitsTheLocalPart) {
  std::string p = zuv::dktest::publicKeyBase64(zuv::dktest::fixture("rsa2048.pem"));
  KeyRecord exact, wildcard, any;
  ASSERT_EQ(exact.parse("g=joe; p=" + p), DK_STAT_OK);
  ASSERT_EQ(wildcard.parse("g=news-*; p=" + p), DK_STAT_OK);
  ASSERT_EQ(any.parse("g=*; t=y; p=" + p), DK_STAT_OK);
  EXPECT_TRUE(exact.allows("joe"));
  EXPECT_FALSE(exact.allows("joey"));
  EXPECT_FALSE(exact.allows("Joe"));
  EXPECT_TRUE(wildcard.allows("news-daily"));
  EXPECT_TRUE(wildcard.allows("news-"));
  EXPECT_FALSE(wildcard.allows("daily-news"));
  EXPECT_TRUE(any.allows("anyone"));
  EXPECT_TRUE(any.testing());
  EXPECT_FALSE(exact.testing());
  EXPECT_TRUE(wildcardMatch("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(wildcardMatch("a*b*c", "aXXbYY"));
}

// Any text that parses as a tag list gives FOUND, even empty text. Only o=- adds SIGNSALL and only
// t=y adds TESTING; other values add nothing. Text that does not parse, or a repeated tag, gives
// 0, not even FOUND.
TEST(PolicyRecordTest, GivesTheFlagsOfEachRecord) {
  struct {
    const char* text;
    int flags;
  } cases[] = {
      {"o=~", DK_POLICY_FOUND},
      {"o=-", DK_POLICY_FOUND | DK_POLICY_SIGNSALL},
      {"t=y", DK_POLICY_FOUND | DK_POLICY_TESTING},
      {"o=-; t=y; r=postmaster@example.com; n=notes",
       DK_POLICY_FOUND | DK_POLICY_SIGNSALL | DK_POLICY_TESTING},
      {"", DK_POLICY_FOUND},
      {"o=x; t=n", DK_POLICY_FOUND},
      {"garbage without tags", 0},
      {"o=-; o=~", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PolicyRecord::flags(c.text), c.flags) << c.text;
}

// Builds DNS answer messages for the answer parser.
class AnswerBuilder {
 public:
  // Writes a 12-byte header with rcode ORed into its fourth byte and a question count of 1. The
  // answer count goes in the eighth byte alone, so it can be at most 255. Then comes the question
  // for qname with type 16 (TXT) and class 1 (IN). Records must be added to match ancount.
  AnswerBuilder(const std::string& qname, unsigned rcode = 0, unsigned ancount = 0) {
    msg_ = {0x12,
            0x34,
            static_cast<char>(0x81),
            static_cast<char>(0x80 | rcode),
            0,
            1,
            0,
            static_cast<char>(ancount),
            0,
            0,
            0,
            0};
    name(qname);
    u16(16);
    u16(1);
  }
  // Writes each label with a one-byte length in front and ends with a zero byte, without
  // compression. For example, "a.bc" becomes 1 'a' 2 'b' 'c' 0.
  void name(const std::string& n) {
    size_t pos = 0;
    while (pos < n.size()) {
      size_t dot = n.find('.', pos);
      if (dot == std::string::npos) dot = n.size();
      msg_.push_back(static_cast<char>(dot - pos));
      msg_.append(n, pos, dot - pos);
      pos = dot + 1;
    }
    msg_.push_back(0);
  }
  // Big-endian, as DNS fields are written.
  void u16(unsigned v) {
    msg_.push_back(static_cast<char>(v >> 8));
    msg_.push_back(static_cast<char>(v & 0xff));
  }
  // Writes the owner name, the type, class 1 and a TTL of 60 written as two halves, 0 then 60.
  // Then come the rdata length and the strings, each with a one-byte length. For {"p=KEY"}, the
  // rdata is 6 bytes: 5 followed by "p=KEY".
  void txt(const std::string& owner, const std::vector<std::string>& strings, unsigned type = 16) {
    name(owner);
    u16(type);
    u16(1);
    u16(0);
    u16(60);
    std::string rdata;
    for (const std::string& s : strings) {
      rdata.push_back(static_cast<char>(s.size()));
      rdata += s;
    }
    u16(static_cast<unsigned>(rdata.size()));
    msg_ += rdata;
  }
  // name() only appends to msg_, so the target is encoded into an emptied buffer first. Its length
  // must be written before it, and the message is then restored and the target appended.
  void cname(const std::string& owner, const std::string& target) {
    name(owner);
    u16(5);
    u16(1);
    u16(0);
    u16(60);
    std::string saved = msg_;
    msg_.clear();
    name(target);
    std::string rdata = msg_;
    msg_ = saved;
    u16(static_cast<unsigned>(rdata.size()));
    msg_ += rdata;
  }
  // Returns a mutable reference so tests can corrupt single bytes.
  std::string& bytes() { return msg_; }
  TxtAnswer parse(const std::string& qname) const {
    return parseTxtAnswer(reinterpret_cast<const unsigned char*>(msg_.data()), msg_.size(), qname);
  }

 private:
  std::string msg_;
};

// The strings of one record are joined with nothing between them. A record whose owner differs
// from the question only in case still counts.
TEST(DnsAnswerTest, JoinsTheStringsOfEachRecord) {
  AnswerBuilder b("sel._domainkey.example.com", 0, 2);
  b.txt("sel._domainkey.example.com", {"k=rsa; ", "p=AB", "CD"});
  b.txt("SEL._domainkey.Example.com", {"second"});
  TxtAnswer a = b.parse("sel._domainkey.example.com");
  EXPECT_EQ(a.outcome, TxtAnswer::Outcome::Found);
  ASSERT_EQ(a.records.size(), 2u);
  EXPECT_EQ(a.records[0], "k=rsa; p=ABCD");
  EXPECT_EQ(a.records[1], "second");
}

// Records of unrelated names are skipped. The CNAME at the question name redirects to its target,
// whose TXT record is taken.
TEST(DnsAnswerTest, FollowsACnameAndIgnoresRecordsOfOtherNames) {
  AnswerBuilder b("sel._domainkey.example.com", 0, 3);
  b.txt("other.example.com", {"not ours"});
  b.cname("sel._domainkey.example.com", "keys.example.net");
  b.txt("keys.example.net", {"p=KEY"});
  TxtAnswer a = b.parse("sel._domainkey.example.com");
  EXPECT_EQ(a.outcome, TxtAnswer::Outcome::Found);
  ASSERT_EQ(a.records.size(), 1u);
  EXPECT_EQ(a.records[0], "p=KEY");
}

TEST(DnsAnswerTest, ClassifiesBrokenAndEmptyAnswers) {
  const std::string q = "sel._domainkey.example.com";
  AnswerBuilder good(q, 0, 1);
  good.txt(q, {"p=KEY"});
  ASSERT_EQ(good.parse(q).outcome, TxtAnswer::Outcome::Found);
  // Every cut of a good answer is refused as a temporary failure or read as no record.
  for (size_t cut = 0; cut < good.bytes().size(); ++cut) {
    std::string part = good.bytes().substr(0, cut);
    TxtAnswer a =
        parseTxtAnswer(reinterpret_cast<const unsigned char*>(part.data()), part.size(), q);
    EXPECT_NE(a.outcome, TxtAnswer::Outcome::Found) << "cut at " << cut;
  }
  EXPECT_EQ(AnswerBuilder(q, 3).parse(q).outcome, TxtAnswer::Outcome::NotFound);  // NXDOMAIN
  EXPECT_EQ(AnswerBuilder(q, 2).parse(q).outcome, TxtAnswer::Outcome::TempFail);  // SERVFAIL
  EXPECT_EQ(AnswerBuilder(q, 0).parse(q).outcome, TxtAnswer::Outcome::NotFound);  // no data
  // An answer to another question is a temporary failure, not "no record".
  AnswerBuilder other("other.example.com", 0, 1);  // the answer to another question
  other.txt("other.example.com", {"p=KEY"});
  EXPECT_EQ(other.parse(q).outcome, TxtAnswer::Outcome::TempFail);
  AnswerBuilder truncated(q, 0, 1);
  truncated.txt(q, {"p=KEY"});
  truncated.bytes()[2] = static_cast<char>(truncated.bytes()[2] | 0x02);  // TC bit
  EXPECT_EQ(truncated.parse(q).outcome, TxtAnswer::Outcome::TempFail);
  AnswerBuilder overlong(q, 0, 1);
  overlong.txt(q, {"p=KEY"});
  // The last 6 bytes are the rdata: the length byte 5 and "p=KEY". Setting that length byte to 50
  // makes the string claim far more than its 6-byte record.
  overlong.bytes()[overlong.bytes().size() - 6] = 50;  // a string longer than its record
  EXPECT_EQ(overlong.parse(q).outcome, TxtAnswer::Outcome::TempFail);
  AnswerBuilder loop(q, 0, 0);
  // Offset 12 is the first byte after the header, where the question name begins. So this
  // compression pointer names its own position, and the parser meets the loop while still reading
  // the question.
  loop.bytes()[12] = static_cast<char>(0xc0);  // a name that points at itself
  loop.bytes()[13] = 12;
  EXPECT_EQ(loop.parse(q).outcome, TxtAnswer::Outcome::TempFail);
}

}  // namespace
}  // namespace zuv::dk
