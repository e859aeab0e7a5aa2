/*
 * Each test gets its own DNS world, built in this order: TXT key and policy records made from the
 * fixture keys, a DNS server serving them for the listed domains, and then one library handle in
 * lib_. TearDown undoes this in reverse, shutting the handle before stopping the server.
 * signedMessage signs through the shared sign helper and can make the signature claim another
 * domain.
 */
#include "DkDnsEnvironment.h"

namespace zuv::dktest {

void DkDnsTest::SetUp() {
  std::string p = publicKeyBase64(key_);
  std::string record = "k=rsa; p=" + p;
  // A 4096-bit key: its record does not fit a UDP answer of 512 bytes.
  std::string bigKey = keyRecord(fixture("rsa4096.pem"));
  std::vector<std::string> big;
  // A TXT character-string holds at most 255 bytes, so the long record is served as several
  // strings of 200 characters.
  for (size_t at = 0; at < bigKey.size(); at += 200) big.push_back(bigKey.substr(at, 200));
  std::vector<zuv::test::TxtRecord> records = {
      {"sel._domainkey.example.com", {record}},
      {"sel._domainkey.lists.example.com", {record}},
      {"second._domainkey.example.com", {keyRecord(fixture("rsa2048-second.pem"))}},
      {"revoked._domainkey.example.com", {"k=rsa; p="}},
      {"garbage._domainkey.example.com", {"k=rsa; p=Zm9vYmFyYmF6"}},
      {"notrsa._domainkey.example.com", {"k=dsa; p=" + p}},
      {"unparsable._domainkey.example.com", {"this is not a tag list"}},
      {"split._domainkey.example.com", {"k=rsa; ", "p=" + p.substr(0, 150), p.substr(150)}},
      {"testing._domainkey.example.com", {"t=y; " + record}},
      {"joe._domainkey.example.com", {"g=joe; " + record}},
      {"big._domainkey.example.com", big},
      {"_domainkey.example.com", {"o=-"}},
      {"_domainkey.soft.example", {"o=~"}},
      {"_domainkey.testing.example", {"t=y"}},
      {"_domainkey.strict.example", {"o=-; t=y; r=postmaster@strict.example"}},
      {"_domainkey.garbled.example", {"this is no policy at all"}},
  };
  // The second list names the domains the server answers for. nopolicy.example is among them but
  // has no record, so its policy lookup finds nothing.
  std::string error =
      dns_.start(records, {"example.com", "soft.example", "testing.example", "strict.example",
                           "garbled.example", "nopolicy.example"});
  // If the server does not start, the ASSERT ends SetUp before dk_init runs, leaving lib_ as
  // nullptr.
  ASSERT_EQ(error, "");
  DK_STAT st;
  lib_ = dk_init(&st);
  ASSERT_EQ(st, DK_STAT_OK);
}

void DkDnsTest::TearDown() {
  // This check covers a SetUp that stopped before dk_init.
  if (lib_ != nullptr) {
    EXPECT_EQ(dk_shutdown(lib_), DK_STAT_OK);
  }
  dns_.stop();
}

std::string DkDnsTest::signedMessage(const std::string& message, int canon,
                                     const std::string& selector, const std::string& domain,
                                     int options) {
  SignResult r = sign(lib_, key_, canon, message, options, {}, selector);
  EXPECT_EQ(r.status, DK_STAT_OK) << DK_STAT_to_string(r.status);
  if (!domain.empty()) {
    // This replaces "d=<domain>;", which is the domain length plus 3 characters. With example.com
    // (11) that is 14 characters, so "d=lists.example.com;" would take its place.
    r.header.replace(r.header.find("d=" + r.domain + ";"), r.domain.size() + 3,
                     "d=" + domain + ";");
  }
  return r.header + message;
}

}  // namespace zuv::dktest
