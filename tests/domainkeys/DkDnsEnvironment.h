// The DNS world of the DomainKeys tests: a dnsmasq with the key and policy records of the
// test domains, started per test inside the private namespaces of the test process.
#pragma once

#include "DkTestSupport.h"
#include "support/DnsServer.h"

#include <gtest/gtest.h>

#include <string>

namespace zuv::dktest {

// Test domains and selectors (all keys are the fixture rsa2048.pem unless said otherwise):
//   sel._domainkey.{example.com, lists.example.com}  the key
//   second._domainkey.example.com                     rsa2048-second.pem
//   big._domainkey.example.com                        rsa4096.pem (too long for UDP)
//   revoked / garbage / notrsa / unparsable / split / testing / joe ._domainkey.example.com
//   policies: example.com o=-, soft.example o=~, testing.example t=y, strict.example o=- t=y,
//             garbled.example (not a tag list), nopolicy.example (none)
//   elsewhere.test: outside every local domain, so every lookup fails for the time being
class DkDnsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // `message` signed by this library, with the signature header's s= and d= as given
  // (d= empty: the signing domain).
  std::string signedMessage(const std::string& message, int canon,
                            const std::string& selector = "sel", const std::string& domain = "",
                            int options = 0);

  DK_LIB* lib_ = nullptr;
  std::string key_ = fixture("rsa2048.pem");
  zuv::test::DnsServer dns_;
  ScratchDir scratch_;
};

}  // namespace zuv::dktest
