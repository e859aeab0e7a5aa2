// The messages of the shared real-mail table through the library: each signed as its row
// says (by this library or by Mail::DKIM), changed on its way where the row says, then
// verified here and by Mail::DKIM, fed in random pieces.
#include "DkDnsEnvironment.h"
#include "support/MailDkim.h"
#include "support/RealMailCases.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zuv::test {
void PrintTo(const RealMailCase& c, std::ostream* os) { *os << c.name; }
}  // namespace zuv::test

namespace zuv::dktest {
namespace {

using zuv::test::MailDkim;
using zuv::test::MailSigner;
using zuv::test::RealMailCase;

class RealMailTest : public DkDnsTest, public ::testing::WithParamInterface<RealMailCase> {};

TEST_P(RealMailTest, IsSignedAndVerifiedAsItsRowSays) {
  const RealMailCase& c = GetParam();
  const int canon = c.nofws ? DK_CANON_NOFWS : DK_CANON_SIMPLE;
  std::string text = c.message;
  switch (c.signer) {
    case MailSigner::None:
      break;
    case MailSigner::Ours:
    case MailSigner::OursWithoutDupes: {
      int options = c.signer == MailSigner::OursWithoutDupes ? DKOPT_RDUPE : 0;
      SignResult r =
          sign(lib_, key_, canon, c.message, options, randomPieces(c.message.size(), 9, 5));
      ASSERT_EQ(r.status, c.signStatus) << DK_STAT_to_string(r.status);
      if (r.status != DK_STAT_OK) return;
      if (c.headerList != nullptr) {
        EXPECT_EQ(r.headers, c.headerList);
      }
      text = r.header + c.message;
      break;
    }
    case MailSigner::MailDkim:
    case MailSigner::MailDkimWithList: {
      std::string file = scratch_.path("in.eml");
      writeFile(file, c.message);
      auto sig = MailDkim::sign(fixturePath("rsa2048.pem"), "sel", c.nofws ? "nofws" : "simple",
                                c.signer == MailSigner::MailDkimWithList, file, c.mailDkimDomain);
      ASSERT_TRUE(sig.ok) << sig.error;
      text = sig.header + c.message;
      break;
    }
  }
  if (c.change != nullptr) text = c.change(text);

  for (unsigned seed : {0u, 11u}) {
    VerifyResult r = verify(
        lib_, text, false, seed == 0 ? std::vector<size_t>{} : randomPieces(text.size(), 64, seed));
    EXPECT_EQ(r.status, c.status) << DK_STAT_to_string(r.status);
    EXPECT_EQ(r.address, c.address);
  }
  std::string file = scratch_.path("out.eml");
  writeFile(file, text);
  auto verdict = MailDkim::verify(file);
  ASSERT_EQ(verdict.error, "");
  EXPECT_EQ(verdict.result, c.mailDkim) << verdict.detail;
}

INSTANTIATE_TEST_SUITE_P(Table, RealMailTest, ::testing::ValuesIn(zuv::test::realMailCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv::dktest
