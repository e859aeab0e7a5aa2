// zuvdksd signing message files: the signature header byte for byte, the message after
// it unchanged, the signature checked by Mail::DKIM, and every way a request fails with
// the message file left as it was.
#include <ostream>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "DkWorld.h"

namespace dktest {
namespace {

const char kSigned[] = "PASS: Append signature header to message completed.\r\n";

struct SignCase {
  const char* name;
  const char* settings;  // configuration lines added to the signer's
  std::string message;
  const char* canon;    // the c= value expected
  const char* domain;   // the d= value expected
  const char* headers;  // the h= value expected
};

void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

std::vector<SignCase> signCases() {
  const std::string bigBody = [] {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + " of a long body\r\n";
    return body;
  }();
  return {
      {"NofwsByDefault", "", simpleMessage("example.com"), "nofws", "example.com",
       "From:To:Subject"},
      {"SimpleInCapitals", "canonicalization \"SIMPLE\"", simpleMessage("example.com"), "simple",
       "example.com", "From:To:Subject"},
      {"FoldedHeadersAndOddWhiteSpace", "",
       message({"From:   Joe \t User  <joe@example.com>",
                "To: ann@example.net,\r\n\tbob@example.net", "Subject:\tspaced\r\n   out  "},
               "  indented \t line  \r\n\r\ntrailing blanks   \r\n\r\n\r\n"),
       "nofws", "example.com", "From:To:Subject"},
      {"SimpleKeepsWhiteSpace", "canonicalization \"simple\"",
       message({"From: joe@example.com", "Subject:  two  blanks "}, "a  b\r\n\r\n"), "simple",
       "example.com", "From:Subject"},
      {"SenderGivesTheDomain", "",
       message({"From: joe@elsewhere.example", "Sender: list@example.com", "Subject: via list"},
               "Body.\r\n"),
       "nofws", "example.com", "From:Sender:Subject"},
      {"RepeatedHeadersLeftOut", "removeHeaders \"Yes\"",
       message({"Received: from a", "Received: from b", "From: joe@example.com",
                "To: ann@example.net", "Subject: twice"},
               "Body.\r\n"),
       "nofws", "example.com", "From:To:Subject"},
      {"RepeatedHeadersKept", "",
       message({"Received: from a", "Received: from b", "From: joe@example.com", "Subject: twice"},
               "Body.\r\n"),
       "nofws", "example.com", "Received:Received:From:Subject"},
      {"EmptyBody", "", message({"From: joe@example.com", "Subject: nothing"}, ""), "nofws",
       "example.com", "From:Subject"},
      {"LargeBody", "canonicalization \"simple\"", simpleMessage("example.com", bigBody), "simple",
       "example.com", "From:To:Subject"},
  };
}

class SignedMessage : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignedMessage, BeginsWithTheFourLineHeaderAndVerifiesWithMailDkim) {
  const SignCase& c = GetParam();
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon signer(signerProgram(), dir.path(), signerSettings(world().key, c.settings));
  ASSERT_TRUE(signer.started());
  const std::string path = dir.file("message.eml");
  ASSERT_TRUE(zuv::test::writeFile(path, c.message));

  EXPECT_EQ(signer.sign(path), kSigned);

  const std::string text = zuv::test::readFile(path);
  const std::regex layout(std::string("DomainKey-Signature: a=rsa-sha1; q=dns; c=") + c.canon +
                          ";\r\n  s=sel; d=" + c.domain +
                          ";\r\n  b=([A-Za-z0-9+/]+=*);\r\n  h=" + c.headers + ";\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, layout, std::regex_constants::match_continuous))
      << text.substr(0, 400);
  EXPECT_EQ(match[1].length(), 172);  // a 1024-bit signature in Base64
  EXPECT_EQ(text.substr(match[0].length()), c.message);
  EXPECT_EQ(mailDkimVerify(path), "pass");
  EXPECT_NE(signer.log().find("<" + path + "> Append signature header to message completed."),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Messages, SignedMessage, ::testing::ValuesIn(signCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What stands in the private key file, and what the signer answers for it.
struct KeyCase {
  const char* name;
  enum Kind { PaddedTo4095, PaddedTo4096, Missing, Directory, Encrypted, NotPem } kind;
  std::string answer;
  const char* logged;  // with %KEY% for the key path
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const char kBadKey[] =
    "ERROR: DK_STAT_BADKEY: Unusable key, public if verifying, private if signing.\r\n";

std::vector<KeyCase> keyCases() {
  return {
      {"KeyOf4095BytesSigns", KeyCase::PaddedTo4095, kSigned, nullptr},
      {"KeyOf4096BytesIsRefused", KeyCase::PaddedTo4096,
       "ERROR: Private key from file exceds maximum length\r\n",
       "Private key from file: %KEY% exceds maximum length"},
      // The log names the system's reason.
      {"MissingKey", KeyCase::Missing, "ERROR: Unable to open private key file\r\n",
       "Unable to open private key file: %KEY%: No such file or directory"},
      // Only a regular file is opened as the key (a folder, a FIFO, a device never).
      {"UnreadableKey", KeyCase::Directory, "ERROR: Unable to open private key file\r\n",
       "Unable to open private key file: %KEY%: Is a directory"},
      {"EncryptedKey", KeyCase::Encrypted, kBadKey, "DK_STAT_BADKEY"},
      {"NotPem", KeyCase::NotPem, kBadKey, "DK_STAT_BADKEY"},
  };
}

class SigningKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SigningKey, IsReadAsTheLimitsSay) {
  const KeyCase& c = GetParam();
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Key key;
  key.path = dir.file("signing.pem");
  const std::string pem = world().key.pem;
  switch (c.kind) {
    case KeyCase::PaddedTo4095:
    case KeyCase::PaddedTo4096: {
      // Text after the PEM block is not part of the key; it only makes the file longer.
      size_t size = c.kind == KeyCase::PaddedTo4095 ? 4095 : 4096;
      ASSERT_TRUE(zuv::test::writeFile(key.path, pem + std::string(size - pem.size(), '\n')));
      break;
    }
    case KeyCase::Missing:
      break;
    case KeyCase::Directory:
      ASSERT_EQ(::mkdir(key.path.c_str(), 0700), 0);
      break;
    case KeyCase::Encrypted:
      shell("openssl rsa -aes128 -passout pass:secret -in '" + world().key.path + "' -out '" +
            key.path + "' 2>/dev/null");
      ASSERT_NE(zuv::test::readFile(key.path).find("ENCRYPTED"), std::string::npos);
      break;
    case KeyCase::NotPem:
      ASSERT_TRUE(zuv::test::writeFile(key.path, "this is not a key\n"));
      break;
  }
  Daemon signer(signerProgram(), dir.path(), signerSettings(key));
  ASSERT_TRUE(signer.started());
  const std::string path = dir.file("message.eml");
  const std::string original = simpleMessage("example.com");
  ASSERT_TRUE(zuv::test::writeFile(path, original));

  EXPECT_EQ(signer.sign(path), c.answer);
  if (c.answer == kSigned) {
    EXPECT_EQ(mailDkimVerify(path), "pass");
  } else {
    EXPECT_EQ(zuv::test::readFile(path), original);
  }
  if (c.logged != nullptr) {
    std::string logged = c.logged;
    size_t at = logged.find("%KEY%");
    if (at != std::string::npos) logged.replace(at, 5, key.path);
    EXPECT_NE(signer.log().find(logged), std::string::npos) << signer.log();
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SigningKey, ::testing::ValuesIn(keyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnsignableCase {
  const char* name;
  std::string message;
  std::string answer;
};

void PrintTo(const UnsignableCase& c, std::ostream* os) { *os << c.name; }

class UnsignableMessage : public ::testing::TestWithParam<UnsignableCase> {};

TEST_P(UnsignableMessage, IsAnsweredWithTheLibraryTextAndLeftAsItWas) {
  const UnsignableCase& c = GetParam();
  zuv::test::TempDir dir;
  Daemon signer(signerProgram(), dir.path(), signerSettings(world().key));
  ASSERT_TRUE(signer.started());
  const std::string path = dir.file("message.eml");
  ASSERT_TRUE(zuv::test::writeFile(path, c.message));
  EXPECT_EQ(signer.sign(path), c.answer);
  EXPECT_EQ(zuv::test::readFile(path), c.message);
  EXPECT_NE(signer.log().find("<" + path + "> " + c.answer.substr(7, c.answer.size() - 9)),
            std::string::npos)
      << signer.log();
}

const char kSyntax[] = "ERROR: DK_STAT_SYNTAX: Message is not valid syntax. Signature could not be "
                       "created/checked\r\n";

INSTANTIATE_TEST_SUITE_P(
    Messages, UnsignableMessage,
    ::testing::Values(UnsignableCase{"WithoutSender",
                                     message({"To: ann@example.net", "Subject: who?"}, "Hi.\r\n"),
                                     kSyntax},
                      UnsignableCase{"SenderWithoutDomain",
                                     message({"From: joe", "Subject: where?"}, "Hi.\r\n"), kSyntax},
                      UnsignableCase{"Empty", "", kSyntax}),
    [](const auto& info) { return std::string(info.param.name); });

// Messages zuvdksd must not sign, because the signed message would be one that no verifier
// reads: a header block that the signature (with h= naming every header) takes past the 1 MiB
// zuvdkd reads, and a first line that continues nothing, which the signature header put in
// front would take as its own continuation (Mail::DKIM signs such a message, and its own
// verifier fails that signature when it has no h=). Refused as syntax and left as they
// were; zuvdkd and Mail::DKIM then find no signature. The same headers signed without their repeated
// names, and a header block that is just as long as the limit allows, verify on both.
struct LimitCase {
  const char* name;
  const char* settings;
  std::string message;
  bool signs;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::vector<LimitCase> limitCases() {
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "X:\r\n";
  const std::string manyHeaders = "From: joe@example.com\r\n" + lines + "\r\nHello\r\n";
  return {
      {"HeaderListBeyondTheLimit", "removeHeaders \"no\"", manyHeaders, false},
      {"RepeatedHeadersLeftOutFit", "removeHeaders \"yes\"", manyHeaders, true},
      {"SignedBlockAtTheLimit", "", paddedMessage(kVerifierHeaderLimit), true},
      {"SignedBlockOneByteOver", "", paddedMessage(kVerifierHeaderLimit + 1), false},
      {"ContinuationLineFirst", "",
       " X: y\r\nFrom: joe@example.com\r\nTo: ann@example.net\r\n\r\nHello\r\n", false},
      {"TabContinuationFirst", "canonicalization \"simple\"",
       "\tX: y\r\nFrom: joe@example.com\r\nTo: ann@example.net\r\n\r\nHello\r\n", false},
  };
}

class SignedMessageLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SignedMessageLimit, IsSignedOnlyWhenVerifiersCanReadTheResult) {
  const LimitCase& c = GetParam();
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon signer(signerProgram(), dir.path(), signerSettings(world().key, c.settings));
  ASSERT_TRUE(signer.started());
  Daemon verifier(verifierProgram(), dir.path(), "");
  ASSERT_TRUE(verifier.started());
  const std::string path = dir.file("message.eml");
  ASSERT_TRUE(zuv::test::writeFile(path, c.message));

  if (c.signs) {
    EXPECT_EQ(signer.sign(path), kSigned);
    const std::string text = zuv::test::readFile(path);
    ASSERT_EQ(text.rfind("DomainKey-Signature:", 0), 0u);
    // Compared whole, not printed: the messages are up to 1 MiB long.
    EXPECT_TRUE(text.size() > c.message.size() &&
                text.substr(text.size() - c.message.size()) == c.message);
    EXPECT_EQ(mailDkimVerify(path), "pass");
    EXPECT_EQ(verifier.verify(path), "PASS: Signature verified correctly.\r\n");
    return;
  }
  EXPECT_EQ(signer.sign(path), kSyntax);
  EXPECT_TRUE(zuv::test::readFile(path) == c.message) << "the message file was changed";
  EXPECT_NE(signer.log().find("<" + path + "> DK_STAT_SYNTAX: "), std::string::npos);
  EXPECT_EQ(mailDkimVerify(path).rfind("none", 0), 0u);
  EXPECT_EQ(verifier.verify(path), "PASS: DK_STAT_NOSIG: No signature available in message\r\n");
}

INSTANTIATE_TEST_SUITE_P(Messages, SignedMessageLimit, ::testing::ValuesIn(limitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The key file is read for every request: a new key signs the next message at once.
TEST(SigningKeyChange, TakesEffectOnTheNextRequestWithoutRestart) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Key key;
  key.path = dir.file("current.pem");
  ASSERT_TRUE(zuv::test::writeFile(key.path, world().key.pem));
  Daemon signer(signerProgram(), dir.path(), signerSettings(key));
  ASSERT_TRUE(signer.started());
  // rotated.test publishes the second key only.
  const std::string before = dir.file("before.eml");
  const std::string after = dir.file("after.eml");
  ASSERT_TRUE(zuv::test::writeFile(before, simpleMessage("rotated.test")));
  ASSERT_TRUE(zuv::test::writeFile(after, simpleMessage("rotated.test")));

  EXPECT_EQ(signer.sign(before), kSigned);
  EXPECT_EQ(mailDkimVerify(before).rfind("fail", 0), 0u);
  ASSERT_TRUE(zuv::test::writeFile(key.path, world().rotated.pem));
  EXPECT_EQ(signer.sign(after), kSigned);
  EXPECT_EQ(mailDkimVerify(after), "pass");
}

}  // namespace
}  // namespace dktest
