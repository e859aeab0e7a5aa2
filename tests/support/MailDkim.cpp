/*
 * Runs Perl helper scripts through runCommand and turns their output into results. sign and verify
 * run one script per message, while signAll and verifyAll write one tab-separated job line per
 * item to a scratch file and run dk-batch.pl once for the whole list. The batch forms match output
 * line i to job i by position. Every failure is reported as text in the result's error field,
 * built from the script's exit status and standard error.
 */
#include "support/MailDkim.h"

#include "support/CommandRunner.h"

#include <fstream>
#include <sstream>

namespace zuv::test {

// The perl folder beside this source file, taken from the path the compiler was given in __FILE__;
// with no slash in it, "./perl".
std::string MailDkim::scriptDir() {
  std::string here = __FILE__;
  size_t slash = here.rfind('/');
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/perl";
}

MailDkimSignature MailDkim::sign(const std::string& keyFile, const std::string& selector,
                                 const std::string& method, bool headerList,
                                 const std::string& messageFile, const std::string& domain) {
  // The script takes "all" or "none" for the header list, and the domain only when one is given,
  // so an empty domain leaves it out of argv entirely.
  std::vector<std::string> argv = {"perl", scriptDir() + "/dk-sign.pl", keyFile,    selector,
                                   method, headerList ? "all" : "none", messageFile};
  if (!domain.empty()) argv.push_back(domain);
  CommandResult r = runCommand(argv);
  MailDkimSignature sig;
  // Success needs both exit 0 and output beginning with the header name; rfind at position 0 only
  // tests the prefix.
  sig.ok = r.exitStatus == 0 && r.out.rfind("DomainKey-Signature:", 0) == 0;
  if (sig.ok) {
    sig.header = r.out;
  } else {
    sig.error = "dk-sign.pl exit " + std::to_string(r.exitStatus) + ": " + r.err;
  }
  return sig;
}

namespace {

// "result<TAB>detail" as the scripts print it.
MailDkimVerdict verdictOf(std::string line) {
  MailDkimVerdict v;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t tab = line.find('\t');
  v.result = line.substr(0, tab);
  if (tab != std::string::npos) v.detail = line.substr(tab + 1);
  return v;
}

// Runs dk-batch.pl over the job lines; its output lines, or `error` set and none.
std::vector<std::string> runBatch(const std::string& jobs, const std::string& jobFile,
                                  std::string& error) {
  // The temporary stream is flushed and closed at the end of this statement, before the script
  // reads the file.
  std::ofstream(jobFile, std::ios::binary | std::ios::trunc) << jobs;
  CommandResult r = runCommand({"perl", MailDkim::scriptDir() + "/dk-batch.pl", jobFile});
  if (r.exitStatus != 0) {
    error = "dk-batch.pl exit " + std::to_string(r.exitStatus) + ": " + r.err;
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  // One entry per output line, so callers can pair line i with job i.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

MailDkimVerdict MailDkim::verify(const std::string& messageFile) {
  CommandResult r = runCommand({"perl", scriptDir() + "/dk-verify.pl", messageFile});
  if (r.exitStatus != 0) {
    MailDkimVerdict v;
    v.error = "dk-verify.pl exit " + std::to_string(r.exitStatus) + ": " + r.err;
    return v;
  }
  return verdictOf(r.out);
}

std::vector<MailDkimSignature> MailDkim::signAll(const std::vector<MailDkimSignJob>& jobs,
                                                 const std::string& jobFile) {
  std::string list;
  for (const MailDkimSignJob& j : jobs) {
    list += "sign\t" + j.keyFile + "\t" + j.selector + "\t" + j.method + "\t" +
            (j.headerList ? "all" : "none") + "\t" + j.messageFile + "\t" + j.outFile + "\t" +
            j.domain + "\n";
  }
  std::string error;
  std::vector<std::string> lines = runBatch(list, jobFile, error);
  // Sized to the jobs, so every job gets an answer even when the script printed fewer lines; those
  // get the batch error, or "no answer" when the script exited 0.
  std::vector<MailDkimSignature> out(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    MailDkimSignature& sig = out[i];
    if (i >= lines.size()) {
      sig.error = error.empty() ? "no answer" : error;
      continue;
    }
    std::ifstream in(jobs[i].outFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The header comes from the job's out file; ok needs the line "ok" and that file starting with
    // the header name, otherwise the script's line is the error.
    sig.ok = lines[i] == "ok" && text.str().rfind("DomainKey-Signature:", 0) == 0;
    if (sig.ok) {
      sig.header = text.str();
    } else {
      sig.error = lines[i];
    }
  }
  return out;
}

std::vector<MailDkimVerdict> MailDkim::verifyAll(const std::vector<std::string>& messageFiles,
                                                 const std::string& jobFile) {
  std::string list;
  for (const std::string& f : messageFiles) list += "verify\t" + f + "\n";
  std::string error;
  std::vector<std::string> lines = runBatch(list, jobFile, error);
  std::vector<MailDkimVerdict> out(messageFiles.size());
  for (size_t i = 0; i < messageFiles.size(); ++i) {
    if (i < lines.size()) {
      out[i] = verdictOf(lines[i]);
    } else {
      out[i].error = error.empty() ? "no answer" : error;
    }
  }
  return out;
}

}  // namespace zuv::test
