// Perl's Mail::DKIM as an independent DomainKeys implementation for tests: signs and verifies
// message files through the scripts in tests/support/perl. Its DNS lookups use the system
// resolver, so inside the private namespaces they reach the test's DnsServer.
#pragma once

#include <string>

namespace zuv::test {

struct MailDkimSignature {
  bool ok = false;
  std::string header;  // "DomainKey-Signature: ...\r\n"
  std::string error;
};

struct MailDkimVerdict {
  std::string result;  // pass, fail, invalid, none, temperror
  std::string detail;
  std::string error;   // what went wrong running the script
};

class MailDkim {
 public:
  // Signs `messageFile` with the PEM key file; method "simple" or "nofws"; with h= listing every
  // header when `headerList`, else without h=; `domain` empty: the sender's domain.
  static MailDkimSignature sign(const std::string& keyFile, const std::string& selector,
                                const std::string& method, bool headerList,
                                const std::string& messageFile, const std::string& domain = "");

  // Verifies the DomainKey-Signature of `messageFile`.
  static MailDkimVerdict verify(const std::string& messageFile);

  // The folder of the helper scripts.
  static std::string scriptDir();
};

}  // namespace zuv::test
