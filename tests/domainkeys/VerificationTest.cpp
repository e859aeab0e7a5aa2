// Verification through a real DNS server: every outcome of the key lookup, the policy flags,
// the d= rules, the statuses of malformed messages and streaming in random pieces.
#include "DkDnsEnvironment.h"
#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <ostream>
#include <string>

namespace zuv::dktest {
namespace {

std::string message(const std::string& from, const std::string& body = "Hello\r\n") {
  return "From: " + from + "\r\nTo: ann@example.org\r\nSubject: test\r\n\r\n" + body;
}

struct KeyCase {
  const char* name;
  const char* from;
  const char* selector;
  const char* domain;  // d= written into the header; "" the sending domain
  DK_STAT status;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase kKeyCases[] = {
    {"KeyFound", "Joe <joe@example.com>", "sel", "", DK_STAT_OK},
    {"ParentDomainSigns", "joe@mail.example.com", "sel", "example.com", DK_STAT_OK},
    {"DomainWrittenInCapitals", "joe@example.com", "sel", "EXAMPLE.COM", DK_STAT_OK},
    {"KeyInSeveralStrings", "joe@example.com", "split", "", DK_STAT_OK},
    {"KeyInTestingMode", "joe@example.com", "testing", "", DK_STAT_OK},
    {"GranularityMatches", "joe@example.com", "joe", "", DK_STAT_OK},
    {"GranularityDoesNotMatch", "ann@example.com", "joe", "", DK_STAT_BADKEY},
    {"NoKeyRecord", "joe@example.com", "missing", "", DK_STAT_NOKEY},
    {"TemporaryFailure", "joe@elsewhere.test", "sel", "", DK_STAT_CANTVRFY},
    {"RevokedKey", "joe@example.com", "revoked", "", DK_STAT_REVOKED},
    {"KeyNotDer", "joe@example.com", "garbage", "", DK_STAT_BADKEY},
    {"KeyTypeNotRsa", "joe@example.com", "notrsa", "", DK_STAT_BADKEY},
    {"RecordNotTags", "joe@example.com", "unparsable", "", DK_STAT_BADKEY},
    {"AnotherDomainsKey", "joe@example.com", "second", "", DK_STAT_BADSIG},
    {"DomainUnrelated", "joe@example.com", "sel", "example.org", DK_STAT_BADSIG},
    {"DomainOnlyASuffix", "joe@badexample.com", "sel", "example.com", DK_STAT_BADSIG},
    {"DomainIsAChild", "joe@example.com", "sel", "mail.example.com", DK_STAT_BADSIG},
};

class KeyLookupTest : public DkDnsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyLookupTest, GivesTheStatusOfTheKey) {
  const KeyCase& c = GetParam();
  for (int canon : {DK_CANON_SIMPLE, DK_CANON_NOFWS}) {
    VerifyResult r = verify(lib_, signedMessage(message(c.from), canon, c.selector, c.domain));
    EXPECT_EQ(r.status, c.status) << DK_STAT_to_string(r.status) << " canon " << canon;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyLookupTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DkDnsTest, EndReportsTheTestingAndGranularityFlagsOfTheKey) {
  struct {
    const char* selector;
    DK_FLAGS flags;
  } cases[] = {{"sel", 0}, {"testing", DK_FLAG_TESTING}, {"joe", DK_FLAG_GRANULARITY}};
  for (const auto& c : cases) {
    std::string m = signedMessage(message("joe@example.com"), DK_CANON_NOFWS, c.selector);
    DK_STAT st;
    DK* dk = dk_verify(lib_, &st);
    ASSERT_EQ(dk_message(dk, reinterpret_cast<const unsigned char*>(m.data()), m.size()),
              DK_STAT_OK);
    DK_FLAGS flags = 99;
    EXPECT_EQ(dk_end(dk, &flags), DK_STAT_OK);
    EXPECT_EQ(flags, c.flags) << c.selector;
    EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
  }
}

TEST_F(DkDnsTest, ChangedBodyOrSignedHeaderIsABadSignature) {
  for (int canon : {DK_CANON_SIMPLE, DK_CANON_NOFWS}) {
    std::string good = signedMessage(message("joe@example.com", "Line one\r\nLine two\r\n"), canon);
    ASSERT_EQ(verify(lib_, good).status, DK_STAT_OK);
    std::string body = good;
    body.replace(body.find("Line two"), 8, "Line 2");
    EXPECT_EQ(verify(lib_, body).status, DK_STAT_BADSIG);
    std::string header = good;
    header.replace(header.find("Subject: test"), 13, "Subject: best");
    EXPECT_EQ(verify(lib_, header).status, DK_STAT_BADSIG);
    std::string added = good + "one more line\r\n";
    EXPECT_EQ(verify(lib_, added).status, DK_STAT_BADSIG);
    // What the canonicalization forgives still verifies: empty lines at the end, and for
    // nofws the blanks.
    EXPECT_EQ(verify(lib_, good + "\r\n\r\n").status, DK_STAT_OK);
    std::string spaced = good;
    spaced.replace(spaced.find("Line one"), 8, "Line  \t one");
    EXPECT_EQ(verify(lib_, spaced).status, canon == DK_CANON_NOFWS ? DK_STAT_OK : DK_STAT_BADSIG);
  }
}

TEST_F(DkDnsTest, OnlyHeadersAfterTheSignatureAndInItsListCount) {
  std::string m = message("joe@example.com");
  std::string signedOnce = signedMessage(m, DK_CANON_SIMPLE);
  // A header put above the signature (as relays do) is not covered.
  EXPECT_EQ(verify(lib_, "Received: by relay\r\n" + signedOnce).status, DK_STAT_OK);
  // A header added below the signature but missing from h= is not covered either.
  std::string below = signedOnce;
  below.insert(below.find("\r\nFrom:") + 2, "X-Added: later\r\n");
  EXPECT_EQ(verify(lib_, below).status, DK_STAT_OK);
  // An added instance of a listed header is covered.
  std::string listed = signedOnce;
  listed.insert(listed.find("\r\nFrom:") + 2, "To: intruder@example.net\r\n");
  EXPECT_EQ(verify(lib_, listed).status, DK_STAT_BADSIG);
}

TEST_F(DkDnsTest, RandomPiecesGiveTheSameVerdict) {
  std::string body;
  for (int i = 0; i < 200; ++i)
    body += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n\r\n" : " \t x\r\n");
  body += "\r\n\r\n\r\n";
  for (int canon : {DK_CANON_SIMPLE, DK_CANON_NOFWS}) {
    std::string good = signedMessage(message("joe@example.com", body), canon);
    std::string bad = good;
    bad[bad.size() - 20] = 'Z';
    for (unsigned seed = 1; seed <= 25; ++seed) {
      auto pieces = randomPieces(good.size(), 700, seed);
      EXPECT_EQ(verify(lib_, good, false, pieces).status, DK_STAT_OK) << seed;
      EXPECT_EQ(verify(lib_, bad, false, pieces).status, DK_STAT_BADSIG) << seed;
    }
  }
}

struct PolicyCase {
  const char* name;
  const char* from;
  const char* signingDomain;  // null: no signature; else a failing signature with this d=
  int flags;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

const PolicyCase kPolicyCases[] = {
    {"SignsAll", "joe@example.com", nullptr, DK_POLICY_FOUND | DK_POLICY_SIGNSALL},
    {"SignsSome", "joe@soft.example", nullptr, DK_POLICY_FOUND},
    {"Testing", "joe@testing.example", nullptr, DK_POLICY_FOUND | DK_POLICY_TESTING},
    {"SignsAllAndTesting", "joe@strict.example", nullptr,
     DK_POLICY_FOUND | DK_POLICY_SIGNSALL | DK_POLICY_TESTING},
    {"NoRecord", "joe@nopolicy.example", nullptr, 0},
    {"RecordNotTags", "joe@garbled.example", nullptr, 0},
    {"LookupFails", "joe@elsewhere.test", nullptr, 0},
    {"NoSendingAddress", "nobody", nullptr, 0},
    {"SignatureDomainDecides", "joe@mail.example.com", "example.com",
     DK_POLICY_FOUND | DK_POLICY_SIGNSALL},
    // A d= that is no domain of the sender cannot choose the policy: the sender's holds.
    {"SignatureDomainNotTheSenders", "joe@example.com", "soft.example",
     DK_POLICY_FOUND | DK_POLICY_SIGNSALL},
    {"SignatureDomainNotTheSendersNoPolicy", "joe@nopolicy.example", "strict.example", 0},
};

class PolicyTest : public DkDnsTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTest, GivesTheFlagsOfTheDomain) {
  const PolicyCase& c = GetParam();
  std::string m = message(c.from);
  DK_STAT expected = DK_STAT_NOSIG;
  if (c.signingDomain != nullptr) {
    // A signature that cannot verify (d= is not related to the sender, or the key is absent).
    m = signedMessage(m, DK_CANON_NOFWS, "sel", c.signingDomain);
    m.replace(m.find("Hello"), 5, "Hullo");
    expected = DK_STAT_BADSIG;
  }
  VerifyResult r = verify(lib_, m, true);
  EXPECT_EQ(r.status, expected) << DK_STAT_to_string(r.status);
  EXPECT_EQ(r.policy, c.flags);
}

INSTANTIATE_TEST_SUITE_P(Table, PolicyTest, ::testing::ValuesIn(kPolicyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  std::string message;
  DK_STAT status;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

const std::string kTail = "From: joe@example.com\r\nSubject: x\r\n\r\nbody\r\n";
const std::string kSig = "DomainKey-Signature: a=rsa-sha1; q=dns; c=simple; s=sel; d=example.com; ";

const BadCase kBadCases[] = {
    {"NoSignature", kTail, DK_STAT_NOSIG},
    {"EmptyMessage", "", DK_STAT_NOSIG},
    {"OnlyEmptyLine", "\r\n", DK_STAT_NOSIG},
    {"TagWithoutValue", kSig + "b=; h=From\r\n" + kTail, DK_STAT_SYNTAX},
    {"TagWithoutEquals", kSig + "b=AAAA; junk\r\n" + kTail, DK_STAT_SYNTAX},
    {"NoSelector", "DomainKey-Signature: a=rsa-sha1; d=example.com; b=AAAA\r\n" + kTail,
     DK_STAT_SYNTAX},
    {"NoDomain", "DomainKey-Signature: a=rsa-sha1; s=sel; b=AAAA\r\n" + kTail, DK_STAT_SYNTAX},
    {"OtherAlgorithm",
     "DomainKey-Signature: a=rsa-sha256; s=sel; d=example.com; b=AAAA\r\n" + kTail, DK_STAT_SYNTAX},
    {"OtherCanonicalization",
     "DomainKey-Signature: c=relaxed; s=sel; d=example.com; b=AAAA\r\n" + kTail, DK_STAT_SYNTAX},
    {"DomainNotADnsName", "DomainKey-Signature: s=sel; d=exa\x01mple.com; b=AAAA\r\n" + kTail,
     DK_STAT_SYNTAX},
    {"SignatureNotBase64", kSig + "b=!!!not base64!!!\r\n" + kTail, DK_STAT_BADSIG},
    {"SignatureWrongLength", kSig + "b=AAAA\r\n" + kTail, DK_STAT_BADSIG},
    {"BinarySignatureHeader", kSig + "b=\x01\x02\xff\xfe\r\n" + kTail, DK_STAT_BADSIG},
    {"NoSendingAddress", kSig + "b=AAAA\r\nTo: ann@example.org\r\n\r\nbody\r\n", DK_STAT_SYNTAX},
    // A message of headers only has an empty body, and a line that is not "name: value" is
    // hashed like any header line: both are checked, and b= here is the wrong length.
    {"NoEmptyLine", kSig + "b=AAAA\r\nFrom: joe@example.com\r\n", DK_STAT_BADSIG},
    {"HeaderWithoutColon", kSig + "b=AAAA\r\nnot a header\r\n" + kTail, DK_STAT_BADSIG},
    {"HugeHeader", kSig + "b=AAAA\r\nX-Big: " + std::string(1200000, 'x') + "\r\n" + kTail,
     DK_STAT_SYNTAX},
    // Too large to check, but without a signature it is a message without one.
    {"HugeHeaderWithoutSignature", "X-Big: " + std::string(1200000, 'x') + "\r\n" + kTail,
     DK_STAT_NOSIG},
    {"HugeHeaderSignatureAfterIt",
     "X-Big: " + std::string(1200000, 'x') + "\r\n" + kSig + "b=AAAA\r\n" + kTail, DK_STAT_SYNTAX},
    {"HugeHeaderSignatureInBody",
     "X-Big: " + std::string(1200000, 'x') + "\r\n" + kTail + kSig + "b=A\r\n", DK_STAT_NOSIG},
    {"HugeSignatureHeader", kSig + "b=" + std::string(900000, 'A') + "\r\n" + kTail,
     DK_STAT_BADSIG},
};

class MalformedMessageTest : public DkDnsTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(MalformedMessageTest, GivesItsStatusWhateverThePieces) {
  const BadCase& c = GetParam();
  EXPECT_EQ(verify(lib_, c.message).status, c.status);
  EXPECT_EQ(verify(lib_, c.message, true, randomPieces(c.message.size(), 1024, 7)).status,
            c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedMessageTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DkDnsTest, AddressTellsWhereTheSendingAddressCameFrom) {
  struct {
    std::string headers;
    const char* address;
  } cases[] = {
      {"From: Joe <joe@example.com>\r\n", "Fjoe@example.com"},
      {"From: joe@example.com\r\nSender: \"The List\" <list@lists.example.com>\r\n",
       "Slist@lists.example.com"},
      // A Sender: header names the sending address whenever there is one: no From: instead.
      {"Sender: nobody\r\nFrom: joe@example.com\r\n", "N"},
      // Repeated headers that name two addresses name no sender; the same address twice
      // is one (the last one's text is reported).
      {"From: ann@example.org\r\nFrom: joe@example.com\r\n", "N"},
      {"From: Joe <joe@example.com>\r\nFrom: joe@Example.com\r\n", "Fjoe@Example.com"},
      {"Sender: a@lists.example.com\r\nSender: b@lists.example.com\r\nFrom: joe@example.com\r\n",
       "N"},
      {"From: joe@example.com\r\nFrom: ann@example.org\r\nSender: list@lists.example.com\r\n", "N"},
      {"To: ann@example.org\r\n", "N"},
  };
  for (const auto& c : cases) {
    VerifyResult r = verify(lib_, c.headers + "\r\nbody\r\n");
    EXPECT_EQ(r.address, c.address) << c.headers;
  }
  std::string viaSender = signedMessage(
      "From: joe@example.com\r\nSender: list@lists.example.com\r\n\r\nhi\r\n", DK_CANON_SIMPLE);
  VerifyResult r = verify(lib_, viaSender);
  EXPECT_EQ(r.status, DK_STAT_OK);
  EXPECT_EQ(r.address, "Slist@lists.example.com");
}

// A key record too long for a UDP answer comes over TCP; short and long lookups go on working
// one after the other on the same thread.
TEST_F(DkDnsTest, KeyTooLongForUdpIsFetchedOverTcpBetweenShortOnes) {
  std::string small = signedMessage(message("joe@example.com"), DK_CANON_NOFWS);
  key_ = fixture("rsa4096.pem");
  std::string big = signedMessage(message("joe@example.com"), DK_CANON_NOFWS, "big");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(verify(lib_, small).status, DK_STAT_OK) << "round " << round;
    EXPECT_EQ(verify(lib_, big).status, DK_STAT_OK) << "round " << round;
  }
}

// The resolver state of a thread is kept between messages, but a resolver configuration that
// was replaced since the last lookup is read again: here a server with no one listening, then
// the test's dnsmasq again.
TEST_F(DkDnsTest, LookupsFollowAReplacedResolverConfiguration) {
  std::string m = signedMessage(message("joe@example.com"), DK_CANON_NOFWS);
  EXPECT_EQ(verify(lib_, m).status, DK_STAT_OK);

  std::string silent = scratch_.path("silent-resolv.conf");
  ASSERT_TRUE(zuv::test::writeFile(silent, "nameserver 127.0.0.2\noptions timeout:1 attempts:1\n"));
  ASSERT_EQ(zuv::test::bindMount(silent, "/etc/resolv.conf"), "");
  DK_STAT whileSilent = verify(lib_, m).status;
  ASSERT_EQ(::umount2("/etc/resolv.conf", MNT_DETACH), 0);  // back to the dnsmasq's file
  EXPECT_EQ(whileSilent, DK_STAT_CANTVRFY);

  EXPECT_EQ(verify(lib_, m).status, DK_STAT_OK);
}

}  // namespace
}  // namespace zuv::dktest
