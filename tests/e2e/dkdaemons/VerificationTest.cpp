// zuvdkd verifying message files against keys and policies in DNS: Mail::DKIM's
// signatures pass, every outcome is classified with its logged explanation, the
// configured actions choose the answer word, and the result header is put in front of
// the message exactly as laid out (or not at all where it must not be).
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "DkWorld.h"
#include "TestHost.h"

namespace dktest {
namespace {

const char kVerified[] = "Signature verified correctly.";
const char kBadSig[] =
    "DK_STAT_BADSIG: Signature was available but failed to verify against domain specified key";
const char kNoSig[] = "DK_STAT_NOSIG: No signature available in message";
const char kNoKey[] = "DK_STAT_NOKEY: No public key available (permanent failure)";
const char kBadKey[] = "DK_STAT_BADKEY: Unusable key, public if verifying, private if signing.";
const char kRevoked[] = "DK_STAT_REVOKED: Key has been revoked.";
const char kCantVerify[] =
    "DK_STAT_CANTVRFY: Cannot get domain key to verify signature (temporary failure)";
const char kSyntax[] =
    "DK_STAT_SYNTAX: Message is not valid syntax. Signature could not be created/checked";

// How the message of a case is made.
enum Making { SIGNED, TAMPERED, UNSIGNED, SIGNED_WITHOUT_FROM };

// Writes a message from joe@`domain` to `path`, made as `making` says. False on failure.
bool makeMessage(const std::string& path, const std::string& domain, Making making) {
  if (!zuv::test::writeFile(path, simpleMessage(domain, "Dear Ann,\r\nsee you.\r\n"))) return false;
  if (making == UNSIGNED) return true;
  if (!mailDkimSign(path, world().key, "nofws", true, domain)) return false;
  std::string text = zuv::test::readFile(path);
  if (making == TAMPERED) text += "P.S. added on the way\r\n";
  if (making == SIGNED_WITHOUT_FROM) {
    size_t at = text.find("From: ");
    text.erase(at, text.find("\r\n", at) + 2 - at);
  }
  return zuv::test::writeFile(path, text);
}

// The result header the verifier puts in front of a message of joe@`domain`.
std::string authHeader(const std::string& tagAndAddress, const std::string& word) {
  return std::string("Authentication-Results: ") + kHostName + "." + kDomainName + "\r\n " +
         tagAndAddress + "; domainkeys=" + word + "\r\n";
}

struct ClassCase {
  const char* name;
  const char* domain;
  Making making;
  const char* word;         // answer word with the default actions
  const char* status;       // the result text
  const char* explanation;  // logged between the status text and the result, or null
  const char* result;
  bool header;  // whether the result header is added
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

std::vector<ClassCase> classCases() {
  return {
      {"Pass", "example.com", SIGNED, "PASS", kVerified, nullptr, "pass", true},
      {"FailWhenDomainSignsAll", "signall.test", TAMPERED, "MATCH", kBadSig,
       "Domain signs all outgoing messages", "fail", true},
      {"FailEvenInTestingMode", "signall-testing.test", TAMPERED, "MATCH", kBadSig,
       "Domain signs all outgoing messages", "fail", true},
      // A key record in testing mode changes neither result.
      {"PassWithKeyInTestingMode", "keytesting.test", SIGNED, "PASS", kVerified, nullptr, "pass",
       true},
      {"FailWithKeyInTestingMode", "keytesting.test", TAMPERED, "MATCH", kBadSig,
       "Domain signs all outgoing messages", "fail", true},
      {"SoftfailWhenDomainSignsSome", "some.test", TAMPERED, "MATCH", kBadSig,
       "Domain is not signing all outgoing mail", "softfail", true},
      {"NeutralInTestingMode", "testing.test", TAMPERED, "PASS", kBadSig,
       "Domain is in testing mode", "neutral", true},
      {"PermerrorWithoutPolicy", "nopolicy.test", TAMPERED, "MATCH", kBadSig,
       "Could not retrieve domain policy", "permerror", true},
      {"NeutralWithoutSignature", "example.com", UNSIGNED, "PASS", kNoSig,
       "Message has no signature", "neutral", true},
      {"MissingKeyAsksThePolicy", "nokey.test", SIGNED, "MATCH", kNoKey,
       "Domain signs all outgoing messages", "fail", true},
      {"RevokedKeyAsksThePolicy", "revoked.test", SIGNED, "MATCH", kRevoked,
       "Domain is not signing all outgoing mail", "softfail", true},
      {"UnusableKeyAsksThePolicy", "badkey.test", SIGNED, "MATCH", kBadKey,
       "Could not retrieve domain policy", "permerror", true},
      {"TemperrorWhenDnsFails", "unreachable.invalid", SIGNED, "ERROR", kCantVerify, nullptr,
       "temperror", true},
      {"PermerrorWithoutSender", "example.com", SIGNED_WITHOUT_FROM, "MATCH", kSyntax, nullptr,
       "permerror", false},
  };
}

class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classification, AnswersLogsAndMarksTheMessage) {
  const ClassCase& c = GetParam();
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(), "");
  ASSERT_TRUE(verifier.started());
  const std::string path = dir.file("incoming.eml");
  ASSERT_TRUE(makeMessage(path, c.domain, c.making));
  const std::string original = zuv::test::readFile(path);

  EXPECT_EQ(verifier.verify(path), std::string(c.word) + ": " + c.status + "\r\n");

  const std::string log = verifier.log();
  const std::string prefix = "<" + path + "> ";
  size_t statusAt = log.find(prefix + c.status);
  size_t resultAt = log.find(prefix + "Result: " + c.result);
  ASSERT_NE(statusAt, std::string::npos) << log;
  ASSERT_NE(resultAt, std::string::npos) << log;
  EXPECT_LT(statusAt, resultAt);
  if (c.explanation != nullptr) {
    size_t explained = log.find(prefix + c.explanation);
    ASSERT_NE(explained, std::string::npos) << log;
    EXPECT_LT(statusAt, explained);
    EXPECT_LT(explained, resultAt);
  }
  if (c.header) {
    EXPECT_EQ(zuv::test::readFile(path),
              authHeader("from=joe@" + std::string(c.domain), c.result) + original);
  } else {
    EXPECT_EQ(zuv::test::readFile(path), original);
    EXPECT_NE(log.find(prefix + "Append [AUTH] header: Invalid address in signature"),
              std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Classification, ::testing::ValuesIn(classCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct MailDkimCase {
  const char* name;
  std::vector<std::string> headers;
  const char* method;
  bool headerList;
  const char* address;  // the tag and address of the result header
};

void PrintTo(const MailDkimCase& c, std::ostream* os) { *os << c.name; }

class MailDkimSigned : public ::testing::TestWithParam<MailDkimCase> {};

TEST_P(MailDkimSigned, PassesWithTheResultHeader) {
  const MailDkimCase& c = GetParam();
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(), "addAuthHeader \"YES\"");
  ASSERT_TRUE(verifier.started());
  const std::string path = dir.file("incoming.eml");
  ASSERT_TRUE(zuv::test::writeFile(path, message(c.headers, "Body  with\tblanks\r\n\r\n\r\n")));
  ASSERT_TRUE(mailDkimSign(path, world().key, c.method, c.headerList));
  const std::string original = zuv::test::readFile(path);

  EXPECT_EQ(verifier.verify(path), std::string("PASS: ") + kVerified + "\r\n");
  EXPECT_EQ(zuv::test::readFile(path), authHeader(c.address, "pass") + original);
  EXPECT_NE(
      verifier.log().find("<" + path + "> Append \"Authentication-Results\" header completed."),
      std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, MailDkimSigned,
    ::testing::Values(
        MailDkimCase{"NofwsWithHeaderList",
                     {"From: Joe <joe@example.com>", "To: ann@example.net", "Subject: hi"},
                     "nofws",
                     true,
                     "from=joe@example.com"},
        MailDkimCase{"SimpleWithoutHeaderList",
                     {"From: joe@example.com", "Subject:  spaced  ", "X-Folded: a\r\n\tb"},
                     "simple",
                     false,
                     "from=joe@example.com"},
        MailDkimCase{"SenderHeader",
                     {"From: joe@elsewhere.example", "Sender: list@example.com", "Subject: hi"},
                     "nofws",
                     true,
                     "sender=list@example.com"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every action key in another spelling, each choosing the answer of its result.
TEST(ActionMapping, EachResultAnswersWithItsConfiguredAction) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(),
                  "actionOnPass \"Match\"\nactionOnFail \"DISCARD\"\nactionOnSoftFail \"PASS\"\n"
                  "actionOnNeutral \"ERROR\"\nactionOnTempError \"pass\"\n"
                  "actionOnPermError \"disCard\"\naddAuthHeader \"no\"");
  ASSERT_TRUE(verifier.started());
  struct Row {
    const char* domain;
    Making making;
    std::string answer;
  };
  const Row rows[] = {
      {"example.com", SIGNED, std::string("MATCH: ") + kVerified},
      {"signall.test", TAMPERED, std::string("DISCARD: ") + kBadSig},
      {"some.test", TAMPERED, std::string("PASS: ") + kBadSig},
      {"example.com", UNSIGNED, std::string("ERROR: ") + kNoSig},
      {"unreachable.invalid", SIGNED, std::string("PASS: ") + kCantVerify},
      {"nopolicy.test", TAMPERED, std::string("DISCARD: ") + kBadSig},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    const std::string path = dir.file(numbered("m", ++n));
    ASSERT_TRUE(makeMessage(path, row.domain, row.making));
    const std::string original = zuv::test::readFile(path);
    EXPECT_EQ(verifier.verify(path), row.answer + "\r\n");
    // addAuthHeader "no": the file stays byte for byte as it was.
    EXPECT_EQ(zuv::test::readFile(path), original);
  }
}

TEST(DefaultActions, TemperrorAnswersErrorAndNeutralPasses) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(), "");
  ASSERT_TRUE(verifier.started());
  const std::string temporary = dir.file("temporary.eml");
  ASSERT_TRUE(makeMessage(temporary, "unreachable.invalid", SIGNED));
  EXPECT_EQ(verifier.verify(temporary), std::string("ERROR: ") + kCantVerify + "\r\n");
}

// A message whose directory cannot take the new file keeps its content, and the answer
// is the one it would have had with the header.
TEST(UnreplaceableMessage, GetsTheSameAnswerAndStaysAsItWas) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(), "");
  ASSERT_TRUE(verifier.started());
  const std::string box = dir.file("readonly");
  ASSERT_EQ(::mkdir(box.c_str(), 0755), 0);
  const std::string path = box + "/incoming.eml";
  ASSERT_TRUE(makeMessage(path, "example.com", SIGNED));
  const std::string original = zuv::test::readFile(path);
  // Read-only even for root: a read-only bind mount of the directory.
  ASSERT_EQ(::mount(box.c_str(), box.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, box.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);

  EXPECT_EQ(verifier.verify(path), std::string("PASS: ") + kVerified + "\r\n");
  EXPECT_EQ(zuv::test::readFile(path), original);
  EXPECT_NE(verifier.log().find("<" + path +
                                "> Append [AUTH] header: Unable to open temporary message file "
                                "(Read-only file system)"),
            std::string::npos)
      << verifier.log();
  ::umount2(box.c_str(), MNT_DETACH);
}

// Counts the lines of `log` about `path` that end in `text`.
size_t countLogged(const std::string& log, const std::string& path, const std::string& text) {
  const std::string line = "<" + path + "> " + text;
  size_t n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

const char kNoRoom[] = "Append [AUTH] header: The header would take the header block past 1 MiB";

// Both daemons, and messages signed by zuvdksd whose header block is near the 1 MiB zuvdkd
// reads: the result header goes in front only while the block stays within that limit, so a
// signature that verified verifies on every later check of the same file (and Mail::DKIM
// agrees each time). Where the header is left out the log says why and the answer stands.
class HeaderLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world().error, "");
    signer = std::make_unique<Daemon>(signerProgram(), dir.path(), signerSettings(world().key));
    ASSERT_TRUE(signer->started());
    verifier = std::make_unique<Daemon>(verifierProgram(), dir.path(), "");
    ASSERT_TRUE(verifier->started());
  }

  // Writes a message to `path` and signs it with zuvdksd so that `room` bytes of header
  // lines still fit in front of it; the signed text ("" when signing failed).
  std::string signWithRoom(const std::string& path, size_t room) {
    if (!zuv::test::writeFile(path, paddedMessage(kVerifierHeaderLimit - room))) return "";
    if (signer->sign(path) != "PASS: Append signature header to message completed.\r\n") return "";
    return zuv::test::readFile(path);
  }

  zuv::test::TempDir dir;
  std::unique_ptr<Daemon> signer;
  std::unique_ptr<Daemon> verifier;
};

struct NearLimitCase {
  const char* name;
  int headersThatFit;  // the room left: this many result headers, or 15 bytes when 0
};

void PrintTo(const NearLimitCase& c, std::ostream* os) { *os << c.name; }

class NearTheHeaderLimit : public HeaderLimitTest,
                           public ::testing::WithParamInterface<NearLimitCase> {};

TEST_P(NearTheHeaderLimit, APassingSignaturePassesOnEveryLaterCheck) {
  const NearLimitCase& c = GetParam();
  const std::string header = authHeader("from=joe@example.com", "pass");
  const std::string path = dir.file("near-limit.eml");
  std::string expected =
      signWithRoom(path, c.headersThatFit == 0 ? 15 : c.headersThatFit * header.size());
  ASSERT_NE(expected, "");
  ASSERT_EQ(mailDkimVerify(path), "pass");

  for (int check = 1; check <= 3; ++check) {
    SCOPED_TRACE("VERI number " + std::to_string(check));
    EXPECT_EQ(verifier->verify(path), std::string("PASS: ") + kVerified + "\r\n");
    if (check <= c.headersThatFit) expected = header + expected;
    // Compared whole, not printed: the message is 1 MiB long.
    EXPECT_TRUE(zuv::test::readFile(path) == expected) << "the result header was put in wrongly";
    EXPECT_EQ(mailDkimVerify(path), "pass");
    EXPECT_EQ(countLogged(verifier->log(), path, kNoRoom),
              static_cast<size_t>(check - std::min(check, c.headersThatFit)));
  }
}

INSTANTIATE_TEST_SUITE_P(Room, NearTheHeaderLimit,
                         ::testing::Values(NearLimitCase{"FifteenBytes", 0},
                                           NearLimitCase{"OneHeader", 1},
                                           NearLimitCase{"ExactlyTwoHeaders", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The documented retry path: with DNS down zuvdkd answers ERROR (temperror) and puts its
// header in front while it fits; the retries never take the block past the limit, so once
// DNS answers again the signature passes, here and in Mail::DKIM.
TEST_F(HeaderLimitTest, RetriesWhileDnsIsDownLeaveTheSignatureReadable) {
  const std::string header = authHeader("from=joe@example.com", "temperror");
  const std::string path = dir.file("retried.eml");
  std::string expected = signWithRoom(path, 2 * header.size());
  ASSERT_NE(expected, "");

  ASSERT_EQ(pauseDns(), "");
  struct Resume {
    ~Resume() { (void)resumeDns(); }
  } resume;
  for (int retry = 1; retry <= 3; ++retry) {
    SCOPED_TRACE("VERI number " + std::to_string(retry) + " with DNS down");
    EXPECT_EQ(verifier->verify(path, 10000), std::string("ERROR: ") + kCantVerify + "\r\n");
    if (retry <= 2) expected = header + expected;
    EXPECT_TRUE(zuv::test::readFile(path) == expected) << "the result header was put in wrongly";
    EXPECT_EQ(countLogged(verifier->log(), path, kNoRoom), static_cast<size_t>(retry <= 2 ? 0 : 1));
  }
  ASSERT_EQ(resumeDns(), "");
  EXPECT_EQ(verifier->verify(path), std::string("PASS: ") + kVerified + "\r\n");
  EXPECT_TRUE(zuv::test::readFile(path) == expected) << "no room is left for the pass header";
  EXPECT_EQ(countLogged(verifier->log(), path, kNoRoom), 2u);
  EXPECT_EQ(mailDkimVerify(path), "pass");
}

// Linux reports an unset domain name as "(none)"; the header then names the host alone,
// without a dot after it (an empty host name leaves only the dot). A name with a control
// byte in it, which would end or hide a header line, counts as no name.
TEST(MachineNames, HostWithoutDomainIsNamedAloneAndNamesKeepToHeaderText) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon verifier(verifierProgram(), dir.path(), "");
  ASSERT_TRUE(verifier.started());
  struct Row {
    const char* host;
    const char* domain;
    const char* firstLine;
  };
  const Row rows[] = {
      {"mx", "(none)", "Authentication-Results: mx\r\n"},
      {"mx", "", "Authentication-Results: mx\r\n"},
      {"mx", "mail.example.net", "Authentication-Results: mx.mail.example.net\r\n"},
      {"", "(none)", "Authentication-Results: .\r\n"},
      {"", "", "Authentication-Results: .\r\n"},
      {"mx\nX-Forged: 1", "(none)", "Authentication-Results: .\r\n"},
      {"mx", "example.net\r\n", "Authentication-Results: mx\r\n"},
      {"m\x7fx", "ex\tample.net", "Authentication-Results: .\r\n"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firstLine);
    ASSERT_EQ(::sethostname(row.host, std::strlen(row.host)), 0);
    ASSERT_EQ(::setdomainname(row.domain, std::strlen(row.domain)), 0);
    const std::string path = dir.file(numbered("m", ++n));
    ASSERT_TRUE(makeMessage(path, "example.com", SIGNED));
    const std::string original = zuv::test::readFile(path);
    EXPECT_EQ(verifier.verify(path), std::string("PASS: ") + kVerified + "\r\n");
    EXPECT_EQ(zuv::test::readFile(path),
              std::string(row.firstLine) + " from=joe@example.com; domainkeys=pass\r\n" + original);
  }
  ::sethostname(kHostName, std::strlen(kHostName));
  ::setdomainname(kDomainName, std::strlen(kDomainName));
}

}  // namespace
}  // namespace dktest
