// Perl's Mail::DKIM as an independent DomainKeys implementation for tests: signs and verifies
// message files through the scripts in tests/support/perl. Its DNS lookups use the system
// resolver, so inside the private namespaces they reach the test's DnsServer.
#pragma once

#include <string>
#include <vector>

namespace zuv::test {

struct MailDkimSignature {
  bool ok = false;
  std::string header;  // "DomainKey-Signature: ...\r\n"
  std::string error;
};

struct MailDkimVerdict {
  std::string result;  // pass, fail, invalid, none, temperror
  std::string detail;
  std::string error;  // what went wrong running the script
};

// One signing of MailDkim::signAll: as MailDkim::sign, the header going to `outFile`.
struct MailDkimSignJob {
  std::string keyFile;
  std::string selector;
  std::string method;
  bool headerList = false;
  std::string messageFile;
  std::string outFile;
  std::string domain;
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

  // Many signings, or many verifications, in one run of Mail::DKIM; `jobFile` is a scratch
  // file for the list. One answer per job, in order (a signature's header is read from its
  // job's out file).
  static std::vector<MailDkimSignature> signAll(const std::vector<MailDkimSignJob>& jobs,
                                                const std::string& jobFile);
  static std::vector<MailDkimVerdict> verifyAll(const std::vector<std::string>& messageFiles,
                                                const std::string& jobFile);

  // The folder of the helper scripts.
  static std::string scriptDir();
};

}  // namespace zuv::test
