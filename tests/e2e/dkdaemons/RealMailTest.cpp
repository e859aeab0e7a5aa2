// The rows of the shared real-mail table that the daemons must handle as the library does:
// a message signed by zuvdksd (or Mail::DKIM, or left unsigned), changed on its way as the
// row says, then verified by zuvdkd with the default actions; the answer, the result header
// (none for a message without a sending address) and Mail::DKIM's verdict of the same file.
// A message the library does not sign is refused by zuvdksd with the library's text.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "DkWorld.h"
#include "TestHost.h"
#include "support/RealMailCases.h"
#include "support/TestFiles.h"

namespace zuv::test {
void PrintTo(const RealMailCase& c, std::ostream* os) { *os << c.name; }
}  // namespace zuv::test

namespace dktest {
namespace {

using zuv::test::MailSigner;
using zuv::test::RealMailCase;

std::vector<RealMailCase> daemonCases() {
  std::vector<RealMailCase> rows;
  for (const RealMailCase& c : zuv::test::realMailCases()) {
    if (c.daemons) rows.push_back(c);
  }
  return rows;
}

// The answer of zuvdkd with the default actions and the result word of its header, for a
// library status; example.com's policy says it signs all its mail.
struct Verdict {
  std::string answer;
  const char* word;
};

Verdict verdictFor(DK_STAT status) {
  switch (status) {
    case DK_STAT_OK:
      return {"PASS: Signature verified correctly.\r\n", "pass"};
    case DK_STAT_NOSIG:
      return {"PASS: DK_STAT_NOSIG: No signature available in message\r\n", "neutral"};
    case DK_STAT_BADSIG:
      return {"MATCH: DK_STAT_BADSIG: Signature was available but failed to verify against domain "
              "specified key\r\n",
              "fail"};
    default:
      return {"MATCH: DK_STAT_SYNTAX: Message is not valid syntax. Signature could not be "
              "created/checked\r\n",
              "permerror"};
  }
}

class RealMail : public ::testing::TestWithParam<RealMailCase> {};

TEST_P(RealMail, IsSignedAndVerifiedByTheDaemonsAsItsRowSays) {
  const RealMailCase& c = GetParam();
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  const std::string path = dir.file("message.eml");
  ASSERT_TRUE(zuv::test::writeFile(path, c.message));
  switch (c.signer) {
    case MailSigner::None:
      break;
    case MailSigner::Ours:
    case MailSigner::OursWithoutDupes: {
      std::string settings =
          std::string("canonicalization \"") + (c.nofws ? "nofws" : "simple") + "\"";
      if (c.signer == MailSigner::OursWithoutDupes) settings += "\nremoveHeaders \"yes\"";
      Daemon signer(signerProgram(), dir.path(), signerSettings(world().key, settings));
      ASSERT_TRUE(signer.started());
      if (c.signStatus != DK_STAT_OK) {
        // Refused as the library refuses it: the library's text, the file as it was.
        ASSERT_EQ(c.signStatus, DK_STAT_SYNTAX) << "the daemon rows are refused as syntax only";
        EXPECT_EQ(signer.sign(path),
                  "ERROR: DK_STAT_SYNTAX: Message is not valid syntax. Signature could "
                  "not be created/checked\r\n");
        EXPECT_EQ(zuv::test::readFile(path), c.message);
        return;
      }
      EXPECT_EQ(signer.sign(path), "PASS: Append signature header to message completed.\r\n");
      const std::string signedText = zuv::test::readFile(path);
      ASSERT_EQ(signedText.rfind("DomainKey-Signature:", 0), 0u);
      if (c.headerList != nullptr) {
        EXPECT_NE(signedText.find(std::string("\r\n  h=") + c.headerList + ";\r\n"),
                  std::string::npos)
            << signedText;
      }
      break;
    }
    case MailSigner::MailDkim:
    case MailSigner::MailDkimWithList:
      ASSERT_TRUE(mailDkimSign(path, world().key, c.nofws ? "nofws" : "simple",
                               c.signer == MailSigner::MailDkimWithList, c.mailDkimDomain));
      break;
  }
  if (c.change != nullptr) {
    ASSERT_TRUE(zuv::test::writeFile(path, c.change(zuv::test::readFile(path))));
  }
  const std::string arrived = zuv::test::readFile(path);
  EXPECT_EQ(mailDkimVerify(path).substr(0, std::string(c.mailDkim).size()), c.mailDkim);

  Daemon verifier(verifierProgram(), dir.path(), "");
  ASSERT_TRUE(verifier.started());
  Verdict v = verdictFor(c.status);
  EXPECT_EQ(verifier.verify(path), v.answer);
  std::string address = c.address;
  if (address == "N") {
    // No sending address: no result header, the file as it arrived.
    EXPECT_EQ(zuv::test::readFile(path), arrived);
    EXPECT_NE(
        verifier.log().find("<" + path + "> Append [AUTH] header: Invalid address in signature"),
        std::string::npos)
        << verifier.log();
    return;
  }
  std::string tag = (address[0] == 'S' ? "sender=" : "from=") + address.substr(1);
  EXPECT_EQ(zuv::test::readFile(path), std::string("Authentication-Results: ") + kHostName + "." +
                                           kDomainName + "\r\n " + tag + "; domainkeys=" + v.word +
                                           "\r\n" + arrived);
}

INSTANTIATE_TEST_SUITE_P(Table, RealMail, ::testing::ValuesIn(daemonCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dktest
