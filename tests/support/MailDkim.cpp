#include "support/MailDkim.h"

#include "support/CommandRunner.h"

namespace zuv::test {

std::string MailDkim::scriptDir() {
  std::string here = __FILE__;
  size_t slash = here.rfind('/');
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/perl";
}

MailDkimSignature MailDkim::sign(const std::string& keyFile, const std::string& selector,
                                 const std::string& method, bool headerList,
                                 const std::string& messageFile, const std::string& domain) {
  std::vector<std::string> argv = {"perl", scriptDir() + "/dk-sign.pl", keyFile, selector, method,
                                   headerList ? "all" : "none", messageFile};
  if (!domain.empty()) argv.push_back(domain);
  CommandResult r = runCommand(argv);
  MailDkimSignature sig;
  sig.ok = r.exitStatus == 0 && r.out.rfind("DomainKey-Signature:", 0) == 0;
  if (sig.ok) {
    sig.header = r.out;
  } else {
    sig.error = "dk-sign.pl exit " + std::to_string(r.exitStatus) + ": " + r.err;
  }
  return sig;
}

MailDkimVerdict MailDkim::verify(const std::string& messageFile) {
  CommandResult r = runCommand({"perl", scriptDir() + "/dk-verify.pl", messageFile});
  MailDkimVerdict v;
  if (r.exitStatus != 0) {
    v.error = "dk-verify.pl exit " + std::to_string(r.exitStatus) + ": " + r.err;
    return v;
  }
  std::string line = r.out;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t tab = line.find('\t');
  v.result = line.substr(0, tab);
  if (tab != std::string::npos) v.detail = line.substr(tab + 1);
  return v;
}

}  // namespace zuv::test
