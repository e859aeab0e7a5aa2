// The calls of a signing context, and what they give the signing daemon: the signature, the
// h= list, the domain, the sending address, and the statuses of everything that can go wrong.
#include "DkTestSupport.h"
#include "domainkeys/ThreadRsaContexts.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zuv::dktest {
namespace {

class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DK_STAT st;
    lib_ = dk_init(&st);
    ASSERT_EQ(st, DK_STAT_OK);
    ASSERT_NE(lib_, nullptr);
  }
  void TearDown() override { EXPECT_EQ(dk_shutdown(lib_), DK_STAT_OK); }

  DK_LIB* lib_ = nullptr;
  std::string key_ = fixture("rsa2048.pem");
};

const std::string kMessage =
    "Received: from a\r\nFrom: \"Joe Q. Example\" <joe@example.com>\r\nTo: ann@example.org\r\n"
    "Received: from b\r\nSubject: Hello\r\n\tthere\r\n\r\nBody line\r\n\r\n";

TEST(StatusTextTest, EachStatusHasItsText) {
  const char* texts[] = {
      "DK_STAT_OK: Function completed successfully",
      "DK_STAT_BADSIG: Signature was available but failed to verify against domain specified key",
      "DK_STAT_NOSIG: No signature available in message",
      "DK_STAT_NOKEY: No public key available (permanent failure)",
      "DK_STAT_BADKEY: Unusable key, public if verifying, private if signing.",
      "DK_STAT_CANTVRFY: Cannot get domain key to verify signature (temporary failure)",
      "DK_STAT_SYNTAX: Message is not valid syntax. Signature could not be created/checked",
      "DK_STAT_NORESOURCE: Could not get critical resource (temporary failure)",
      "DK_STAT_ARGS: Arguments are not usable.",
      "DK_STAT_REVOKED: Key has been revoked.",
      "DK_STAT_INTERNAL: cannot call this routine in this context.  Internal error.",
  };
  for (int i = 0; i <= 10; ++i) EXPECT_STREQ(DK_STAT_to_string(static_cast<DK_STAT>(i)), texts[i]);
  EXPECT_EQ(std::string(DK_STAT_to_string(static_cast<DK_STAT>(11))).rfind("DK_STAT_", 0), 0u);
  EXPECT_EQ(std::string(DK_STAT_to_string(static_cast<DK_STAT>(-1))).rfind("DK_STAT_", 0), 0u);
}

TEST_F(SigningTest, GivesSignatureHeaderListDomainAndAddress) {
  DK_STAT st;
  DK* dk = dk_sign(lib_, &st, DK_CANON_NOFWS);
  ASSERT_EQ(st, DK_STAT_OK);
  EXPECT_EQ(dk_from(dk), nullptr) << "no domain before the end of the message";
  ASSERT_EQ(
      dk_message(dk, reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size()),
      DK_STAT_OK);
  ASSERT_EQ(dk_end(dk, nullptr), DK_STAT_OK);
  unsigned char sig[4096];
  ASSERT_EQ(dk_getsig(dk, const_cast<char*>(key_.c_str()), sig, sizeof(sig)), DK_STAT_OK);
  std::string b = reinterpret_cast<char*>(sig);
  EXPECT_EQ(b.size(), 344u) << "an RSA-2048 signature is 344 Base64 characters";
  EXPECT_EQ(
      b.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  int len = dk_headers(dk, nullptr);
  std::string names(static_cast<size_t>(len), '#');
  EXPECT_EQ(dk_headers(dk, names.data()), len);
  EXPECT_STREQ(names.c_str(), "Received:From:To:Received:Subject");
  EXPECT_EQ(len, static_cast<int>(names.size())) << "the length counts the terminating NUL";
  EXPECT_STREQ(dk_from(dk), "example.com");
  EXPECT_STREQ(dk_address(dk), "Fjoe@example.com");
  EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
}

TEST_F(SigningTest, RemovingDuplicatesLeavesRepeatedHeadersOut) {
  SignResult all = sign(lib_, key_, DK_CANON_SIMPLE, kMessage);
  SignResult single = sign(lib_, key_, DK_CANON_SIMPLE, kMessage, DKOPT_RDUPE);
  ASSERT_EQ(all.status, DK_STAT_OK);
  ASSERT_EQ(single.status, DK_STAT_OK);
  EXPECT_EQ(all.headers, "Received:From:To:Received:Subject");
  EXPECT_EQ(single.headers, "From:To:Subject");
  EXPECT_NE(all.signature, single.signature);
  // Names repeat without regard to case.
  SignResult mixed =
      sign(lib_, key_, DK_CANON_SIMPLE,
           "From: a@b.example\r\nTO: x@y.example\r\nto: z@y.example\r\n\r\nx\r\n", DKOPT_RDUPE);
  EXPECT_EQ(mixed.headers, "From");
  // A name with ";" would end the h= tag; such a header is left out.
  SignResult semicolon =
      sign(lib_, key_, DK_CANON_SIMPLE, "From: a@b.example\r\nX;Y: z\r\n\r\nx\r\n");
  EXPECT_EQ(semicolon.status, DK_STAT_OK);
  EXPECT_EQ(semicolon.headers, "From");
}

TEST_F(SigningTest, SenderHeaderGivesTheSigningDomain) {
  SignResult r =
      sign(lib_, key_, DK_CANON_SIMPLE,
           "From: Joe <joe@example.com>\r\nSender: list@lists.example.net\r\n\r\nhi\r\n");
  ASSERT_EQ(r.status, DK_STAT_OK);
  EXPECT_EQ(r.domain, "lists.example.net");
  DK_STAT st;
  DK* dk = dk_sign(lib_, &st, 0);
  std::string m = "Sender: (the list) <list@lists.example.net>\r\nFrom: joe@example.com\r\n\r\n";
  ASSERT_EQ(dk_message(dk, reinterpret_cast<const unsigned char*>(m.data()), m.size()), DK_STAT_OK);
  EXPECT_STREQ(dk_address(dk), "Slist@lists.example.net");
  EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
}

TEST_F(SigningTest, IdenticalSignatureForAnyPieces) {
  std::string message =
      kMessage + std::string("line with  blanks \t\r\n") + "\r\n\r\nlast\r\n\r\n\r\n";
  for (int canon : {DK_CANON_SIMPLE, DK_CANON_NOFWS}) {
    SignResult whole = sign(lib_, key_, canon, message);
    ASSERT_EQ(whole.status, DK_STAT_OK);
    for (unsigned seed = 1; seed <= 40; ++seed) {
      SignResult split = sign(lib_, key_, canon, message, 0, randomPieces(message.size(), 9, seed));
      ASSERT_EQ(split.status, DK_STAT_OK);
      EXPECT_EQ(split.signature, whole.signature) << "canon " << canon << " seed " << seed;
      EXPECT_EQ(split.headers, whole.headers);
    }
    // Every cut, so CR and LF of each pair are also fed apart.
    for (size_t cut = 0; cut <= message.size(); ++cut) {
      EXPECT_EQ(sign(lib_, key_, canon, message, 0, {cut}).signature, whole.signature) << cut;
    }
  }
}

struct BadMessage {
  const char* name;
  std::string message;
};

const BadMessage kUnsignable[] = {
    {"Empty", ""},
    {"NoFromOrSender", "To: ann@example.org\r\nSubject: x\r\n\r\nbody\r\n"},
    {"FromWithoutDomain", "From: joe\r\n\r\nbody\r\n"},
    {"FromWithDomainLiteral", "From: joe@[192.0.2.7]\r\n\r\nbody\r\n"},
    // The Sender: header names the sending address whenever there is one.
    {"SenderWithoutAddress", "Sender: undisclosed:;\r\nFrom: joe@example.com\r\n\r\nbody\r\n"},
    {"LastFromWithoutDomain", "From: joe@example.com\r\nFrom: joe\r\n\r\nbody\r\n"},
    {"HugeHeader",
     "From: joe@example.com\r\nX-Huge: " + std::string(1100000, 'h') + "\r\n\r\nbody\r\n"},
    // A first line that continues no header would become a continuation of the signature
    // header put in front of the message.
    {"ContinuationLineFirst",
     " X: y\r\nFrom: joe@example.com\r\nTo: ann@example.org\r\n\r\nbody\r\n"},
    {"TabContinuationFirst", "\tcontinued\r\nFrom: joe@example.com\r\n\r\nbody\r\n"},
    // Sending addresses that hold a control byte or DEL are no addresses.
    {"LineFeedInQuotedPair",
     "From: \"x\\\nAuthentication-Results: mx.example.org; domainkeys=pass\"@example.com\r\n\r\nbody\r\n"},
    {"CarriageReturnInQuotedPair", "From: \"a\\\rX-Injected: 1\"@example.com\r\n\r\nbody\r\n"},
    {"NulInQuotedPair", std::string("From: \"a\\\0b\"@example.com\r\n\r\nbody\r\n", 34)},
    {"VerticalTabAndDelUnquoted", "From: a\vb\x7f@example.com\r\n\r\nbody\r\n"},
    {"ControlByteInSender",
     "Sender: <l\x01st@example.com>\r\nFrom: joe@example.com\r\n\r\nbody\r\n"},
    // So are those whose local part is not words and dots.
    {"EscapedQuoteInLocalPart", "From: a\\\"; domainkeys=pass\"@example.com\r\n\r\nbody\r\n"},
    {"InnerQuoteInLocalPart", "From: a\"b\"@example.com\r\n\r\nbody\r\n"},
    {"BackslashInBracketedLocalPart", "From: Joe <a\\b@example.com>\r\n\r\nbody\r\n"},
    {"SemicolonInBracketedLocalPart", "From: <a;b@example.com>\r\n\r\nbody\r\n"},
    {"QuotedWordBesideAnAtom", "From: a.\"b\"c@example.com\r\n\r\nbody\r\n"},
    // From: or Sender: headers that name two addresses name no sender.
    {"TwoFromAddresses", "From: ceo@example.com\r\nFrom: j@evil.example\r\n\r\nbody\r\n"},
    {"TwoSenderAddresses",
     "Sender: a@example.com\r\nSender: b@example.com\r\nFrom: joe@example.com\r\n\r\nbody\r\n"},
    {"BackslashInSender", "Sender: l\\st@example.com\r\nFrom: joe@example.com\r\n\r\nbody\r\n"},
};

void PrintTo(const BadMessage& c, std::ostream* os) { *os << c.name; }

class UnsignableTest : public SigningTest, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(UnsignableTest, IsRefusedAsSyntax) {
  for (int canon : {DK_CANON_SIMPLE, DK_CANON_NOFWS}) {
    SignResult r = sign(lib_, key_, canon, GetParam().message, 0, {1024, 1024, 1024});
    EXPECT_EQ(r.status, DK_STAT_SYNTAX) << DK_STAT_to_string(r.status);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UnsignableTest, ::testing::ValuesIn(kUnsignable),
                         [](const auto& info) { return std::string(info.param.name); });

struct OddMessage {
  const char* name;
  std::string message;
  const char* headers;  // h=
};

void PrintTo(const OddMessage& c, std::ostream* os) { *os << c.name; }

// Lines that are not "name: value" are left out of the signature (h= cannot name them), and
// a message without the empty line after its headers has an empty body: none is refused
// (but a first line that continues nothing, above).
const OddMessage kOddMessages[] = {
    {"NoEmptyLine", "From: joe@example.com\r\nTo: ann@example.org\r\n", "From:To"},
    {"NoLineEndAtAll", "From: joe@example.com\r\nTo: ann@example.org", "From:To"},
    {"HeaderWithoutColon", "From: joe@example.com\r\nThis is not a header\r\n\r\nbody\r\n", "From"},
    {"ContinuationOfALineWithoutName", "X Y: 1\r\n\tmore\r\nFrom: joe@example.com\r\n\r\nbody\r\n",
     "From"},
    {"QuotedLocalPart", "From: \"joe q\"@example.com\r\n\r\nbody\r\n", "From"},
    {"BinaryHeaderName", "From: joe@example.com\r\nX\x01Y: z\r\n\r\nbody\r\n", "From"},
    {"MboxFromLine",
     "From joe@example.com  Wed Dec 16 09:00:00 2026\r\nFrom: joe@example.com\r\nTo: ann@example.org\r\n\r\nx\r\n",
     "From:To"},
    {"SpaceAndEightBitInNames",
     "From: joe@example.com\r\nX Y: 1\r\nX-\xe9: 2\r\nTo: a@b.example\r\n\r\nx\r\n", "From:To"},
    {"BareLineFeeds", "From: joe@example.com\nTo: ann@example.org\n\nbody\n", "From"},
};

class OddMessageTest : public SigningTest, public ::testing::WithParamInterface<OddMessage> {};

TEST_P(OddMessageTest, IsSignedWithoutItsOddLines) {
  for (int canon : {DK_CANON_SIMPLE, DK_CANON_NOFWS}) {
    SignResult r = sign(lib_, key_, canon, GetParam().message, 0, {7, 0, 13});
    EXPECT_EQ(r.status, DK_STAT_OK) << DK_STAT_to_string(r.status);
    EXPECT_EQ(r.headers, GetParam().headers);
    EXPECT_EQ(r.domain, "example.com");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OddMessageTest, ::testing::ValuesIn(kOddMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// The signing daemon puts the signature header in front only when dk_headroom leaves room
// for it: every header named in h= makes the signed block longer than the message's own.
TEST_F(SigningTest, HeadroomTellsWhetherTheSignedHeaderBlockStaysWithinTheLimit) {
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "X:\r\n";
  const std::string m = "From: joe@example.com\r\n" + lines + "\r\nbody\r\n";
  SignResult all = sign(lib_, key_, DK_CANON_NOFWS, m, 0, {1024, 1024, 1024});
  ASSERT_EQ(all.status, DK_STAT_OK);
  EXPECT_EQ(all.headroom, 1024u * 1024 - 1 - (m.size() - 8))
      << "the lines and the CR of the empty line";
  EXPECT_GT(all.header.size(), all.headroom) << "h= names 200,001 headers";
  SignResult single = sign(lib_, key_, DK_CANON_NOFWS, m, DKOPT_RDUPE);
  ASSERT_EQ(single.status, DK_STAT_OK);
  EXPECT_EQ(single.headers, "From");
  EXPECT_LE(single.header.size(), single.headroom);
  EXPECT_EQ(single.headroom, all.headroom);

  // Nothing to report before the end of a message and after a refusal.
  DK_STAT st;
  DK* dk = dk_sign(lib_, &st, DK_CANON_SIMPLE);
  ASSERT_EQ(
      dk_message(dk, reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size()),
      DK_STAT_OK);
  EXPECT_EQ(dk_headroom(dk), 0u);
  ASSERT_EQ(dk_end(dk, nullptr), DK_STAT_OK);
  EXPECT_EQ(dk_headroom(dk), 1024u * 1024 - 1 - (kMessage.size() - 15));
  EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
  EXPECT_EQ(sign(lib_, key_, DK_CANON_SIMPLE, "To: ann@example.org\r\n\r\nx\r\n").headroom, 0u);
  EXPECT_EQ(dk_headroom(nullptr), 0u);
}

// A verifier puts its result header in front only when dk_headroom leaves room for it, so
// that the next check of the same message still reads its header block whole: the room is
// known once dk_end has run, whatever its status, and there is none in a block that is
// already over the limit.
TEST_F(SigningTest, HeadroomAfterVerifyingIsWhatTheHeaderBlockLeaves) {
  auto verifyAndRoom = [this](const std::string& m, DK_STAT expected, bool end = true) {
    DK_STAT st;
    DK* dk = dk_verify(lib_, &st);
    EXPECT_NE(dk, nullptr);
    if (dk == nullptr) return size_t{0};
    st = dk_message(dk, reinterpret_cast<const unsigned char*>(m.data()), m.size());
    EXPECT_EQ(dk_headroom(dk), 0u) << "before dk_end";
    if (st == DK_STAT_OK && end) st = dk_end(dk, nullptr);
    EXPECT_EQ(st, expected) << DK_STAT_to_string(st);
    size_t room = dk_headroom(dk);
    EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
    return room;
  };
  EXPECT_EQ(verifyAndRoom(kMessage, DK_STAT_NOSIG), 1024u * 1024 - 1 - (kMessage.size() - 15));
  // A signature that does not verify (its d= is not the sender's) leaves room all the same.
  const std::string broken =
      "DomainKey-Signature: a=rsa-sha1; s=sel; d=other.example; b=AAAA;\r\n" + kMessage;
  EXPECT_EQ(verifyAndRoom(broken, DK_STAT_BADSIG), 1024u * 1024 - 1 - (broken.size() - 15));
  // Headers only: every byte is a header line.
  EXPECT_EQ(verifyAndRoom("From: joe@example.com\r\n", DK_STAT_NOSIG), 1024u * 1024 - 1 - 23);
  // A header block of exactly the limit leaves none; one over it leaves none either.
  const std::string head = "From: joe@example.com\r\nX-Pad: ";
  const std::string atLimit =
      head + std::string(1024 * 1024 - 1 - head.size() - 2, 'p') + "\r\n\r\nx\r\n";
  EXPECT_EQ(verifyAndRoom(atLimit, DK_STAT_NOSIG), 0u);
  const std::string oneLess =
      head + std::string(1024 * 1024 - 2 - head.size() - 2, 'p') + "\r\n\r\nx\r\n";
  EXPECT_EQ(verifyAndRoom(oneLess, DK_STAT_NOSIG), 1u);
  const std::string over = head + std::string(1024 * 1024, 'p') + "\r\n\r\nx\r\n";
  EXPECT_EQ(verifyAndRoom(over, DK_STAT_NOSIG), 0u);
  EXPECT_EQ(verifyAndRoom("DomainKey-Signature: s=sel\r\n" + over, DK_STAT_SYNTAX), 0u);
}

TEST_F(SigningTest, BinaryHeaderValuesAndBodiesAreSigned) {
  std::string m("From: joe@example.com\r\nX-Bin: \x01\xff\0\x7f\r\n\r\n\0\0\xfe\r\n", 43);
  EXPECT_EQ(sign(lib_, key_, DK_CANON_NOFWS, m).status, DK_STAT_OK);
  EXPECT_EQ(sign(lib_, key_, DK_CANON_SIMPLE, m).status, DK_STAT_OK);
}

TEST_F(SigningTest, UnusablePrivateKeysAreBadKey) {
  const std::string keys[] = {
      "",
      "not a key at all",
      "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
      fixture("rsa2048-encrypted.pem"),  // never asks for a pass phrase
      fixture("ec-p256.pem"),            // not an RSA key
      key_.substr(0, key_.size() / 2),
  };
  for (const std::string& k : keys) {
    EXPECT_EQ(sign(lib_, k, DK_CANON_SIMPLE, kMessage).status, DK_STAT_BADKEY) << k.substr(0, 40);
  }
  EXPECT_EQ(sign(lib_, fixture("rsa2048-pkcs8.pem"), DK_CANON_SIMPLE, kMessage).status, DK_STAT_OK);
}

TEST_F(SigningTest, ChangedKeyTakesEffectAtOnce) {
  std::string second = fixture("rsa2048-second.pem");
  SignResult a1 = sign(lib_, key_, DK_CANON_SIMPLE, kMessage);
  SignResult b = sign(lib_, second, DK_CANON_SIMPLE, kMessage);
  SignResult a2 = sign(lib_, key_, DK_CANON_SIMPLE, kMessage);
  ASSERT_EQ(a1.status, DK_STAT_OK);
  ASSERT_EQ(b.status, DK_STAT_OK);
  EXPECT_NE(a1.signature, b.signature);
  EXPECT_EQ(a1.signature, a2.signature);
  // One byte more (a final line end added to the file) is another key text; it still signs.
  EXPECT_EQ(sign(lib_, key_ + "\n", DK_CANON_SIMPLE, kMessage).signature, a1.signature);
  // The same file damaged afterwards is refused, not taken from the cache.
  std::string broken = key_;
  broken.replace(broken.find("-----END"), 8, "-----XND");
  EXPECT_EQ(sign(lib_, broken, DK_CANON_SIMPLE, kMessage).status, DK_STAT_BADKEY);
}

TEST_F(SigningTest, OneThreadCyclingThroughManyKeyTextsSignsEachWithItsKey) {
  // More key texts than a thread keeps ready, in turn and twice over: each is signed with its
  // own key whether its prepared context was kept or had given way to others.
  std::string second = fixture("rsa2048-second.pem");
  SignResult a = sign(lib_, key_, DK_CANON_SIMPLE, kMessage);
  SignResult b = sign(lib_, second, DK_CANON_SIMPLE, kMessage);
  ASSERT_EQ(a.status, DK_STAT_OK);
  ASSERT_EQ(b.status, DK_STAT_OK);
  ASSERT_NE(a.signature, b.signature);
  std::vector<std::pair<std::string, const SignResult*>> texts;
  for (int blanks = 0; blanks < 4; ++blanks) {
    texts.emplace_back(key_ + std::string(blanks, '\n'), &a);
    texts.emplace_back(second + std::string(blanks, '\n'), &b);
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, expected] : texts) {
      SignResult r = sign(lib_, text, DK_CANON_SIMPLE, kMessage);
      EXPECT_EQ(r.status, DK_STAT_OK);
      EXPECT_EQ(r.signature, expected->signature) << "round " << round;
    }
  }
}

TEST_F(SigningTest, CallsOutOfOrderOrWithBadArgumentsAreRefused) {
  DK_STAT st = DK_STAT_OK;
  EXPECT_EQ(dk_sign(lib_, &st, 2), nullptr);
  EXPECT_EQ(st, DK_STAT_ARGS);
  EXPECT_EQ(dk_sign(nullptr, &st, 0), nullptr);
  EXPECT_EQ(st, DK_STAT_ARGS);
  EXPECT_EQ(dk_message(nullptr, nullptr, 0), DK_STAT_ARGS);
  EXPECT_EQ(dk_end(nullptr, nullptr), DK_STAT_ARGS);
  EXPECT_EQ(dk_free(nullptr, 1), DK_STAT_ARGS);

  DK* dk = dk_sign(lib_, &st, DK_CANON_SIMPLE);
  ASSERT_NE(dk, nullptr);
  unsigned char sig[4096];
  EXPECT_EQ(dk_setopts(dk, 1), DK_STAT_ARGS);
  EXPECT_EQ(dk_getsig(dk, const_cast<char*>(key_.c_str()), sig, sizeof(sig)), DK_STAT_INTERNAL);
  ASSERT_EQ(
      dk_message(dk, reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size()),
      DK_STAT_OK);
  EXPECT_EQ(dk_setopts(dk, DKOPT_RDUPE), DK_STAT_INTERNAL) << "options come before the headers";
  ASSERT_EQ(dk_end(dk, nullptr), DK_STAT_OK);
  EXPECT_EQ(dk_message(dk, sig, 1), DK_STAT_INTERNAL);
  EXPECT_EQ(dk_getsig(dk, const_cast<char*>(key_.c_str()), sig, 344), DK_STAT_NORESOURCE);
  EXPECT_EQ(dk_getsig(dk, const_cast<char*>(key_.c_str()), sig, 345), DK_STAT_OK);
  EXPECT_EQ(dk_getsig(dk, nullptr, sig, sizeof(sig)), DK_STAT_ARGS);
  EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);

  // A refused piece is repeated by every later call.
  dk = dk_sign(lib_, &st, DK_CANON_SIMPLE);
  std::string bad = "From: joe@example.com\r\nX-Huge: " + std::string(1100000, 'h') + "\r\n\r\n";
  EXPECT_EQ(dk_message(dk, reinterpret_cast<const unsigned char*>(bad.data()), bad.size()),
            DK_STAT_SYNTAX);
  EXPECT_EQ(
      dk_message(dk, reinterpret_cast<const unsigned char*>(kMessage.data()), kMessage.size()),
      DK_STAT_SYNTAX);
  EXPECT_EQ(dk_end(dk, nullptr), DK_STAT_SYNTAX);
  EXPECT_EQ(dk_from(dk), nullptr);
  EXPECT_STREQ(dk_address(dk), "N");
  EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
}

TEST_F(SigningTest, FreeingWithClearClearsTheErrorQueueOfTheThread) {
  EXPECT_EQ(sign(lib_, "not a key", DK_CANON_SIMPLE, kMessage).status, DK_STAT_BADKEY);
  ERR_put_error(ERR_LIB_USER, 0, 1, __FILE__, __LINE__);
  DK_STAT st;
  DK* dk = dk_sign(lib_, &st, 0);
  EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SigningTest, ThreadsShareOneHandleAndKeyCache) {
  std::string second = fixture("rsa2048-second.pem");
  SignResult a = sign(lib_, key_, DK_CANON_NOFWS, kMessage);
  SignResult b = sign(lib_, second, DK_CANON_NOFWS, kMessage);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        bool useSecond = (t + i) % 2 == 1;
        SignResult r = sign(lib_, useSecond ? second : key_, DK_CANON_NOFWS, kMessage, 0,
                            randomPieces(kMessage.size(), 40, static_cast<unsigned>(t * 10 + i)));
        if (r.status != DK_STAT_OK || r.signature != (useSecond ? b : a).signature) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A worker hands back what it keeps for the library before it is counted out, so a process
// that shuts the library down once its workers are counted out frees nothing under them.
TEST_F(SigningTest, AThreadThatReleasesTheLibraryHoldsNoContextAndSignsAgainAfterwards) {
  size_t heldAfterSigning = 0;
  size_t heldAfterRelease = 0;
  SignResult first;
  SignResult again;
  std::thread worker([&] {
    first = sign(lib_, key_, DK_CANON_NOFWS, kMessage);
    heldAfterSigning = zuv::dk::ThreadRsaContexts::heldByCurrentThread();
    dk_thread_release();
    heldAfterRelease = zuv::dk::ThreadRsaContexts::heldByCurrentThread();
    again = sign(lib_, key_, DK_CANON_NOFWS, kMessage);
    dk_thread_release();
  });
  worker.join();
  ASSERT_EQ(first.status, DK_STAT_OK);
  EXPECT_EQ(heldAfterSigning, 1u);
  EXPECT_EQ(heldAfterRelease, 0u);
  ASSERT_EQ(again.status, DK_STAT_OK);
  EXPECT_EQ(again.signature, first.signature);
}

}  // namespace
}  // namespace zuv::dktest
