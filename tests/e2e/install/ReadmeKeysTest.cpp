// The commands of the README's "Keys and DNS", run as they stand there (and with other
// key sizes put in), on an installation of this build: the key they make signs a message
// in the installed zuvdksd, and the records they print, served by dnsmasq, verify it in
// the installed zuvdkd and in Mail::DKIM; under the policy record a tampered copy fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "InstalledTree.h"
#include "support/CommandRunner.h"
#include "support/DnsServer.h"
#include "support/MailDkim.h"
#include "support/TestFiles.h"

namespace {

using installtest::InstalledTree;
using installtest::kConfigDir;

// The TXT records of zone-file lines `NAME. IN TXT "string" "string"...`.
std::vector<zuv::test::TxtRecord> printedRecords(const std::string& output) {
  std::vector<zuv::test::TxtRecord> records;
  std::istringstream lines(output);
  std::string line;
  const std::regex record("([^ ]+)\\. IN TXT((?: \"[^\"]*\")+)");
  const std::regex quoted("\"([^\"]*)\"");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, record)) continue;
    zuv::test::TxtRecord txt{match[1], {}};
    const std::string strings = match[2];
    for (auto it = std::sregex_iterator(strings.begin(), strings.end(), quoted);
         it != std::sregex_iterator(); ++it) {
      txt.strings.push_back((*it)[1]);
    }
    records.push_back(txt);
  }
  return records;
}

// A daemon started from its sample configuration as its installed unit starts it.
class UnitDaemon {
 public:
  explicit UnitDaemon(const std::string& program) {
    const std::string config = std::string(kConfigDir) + "/" + program + ".conf";
    zuv::test::writeFile(config, zuv::test::readFile(config + ".example"));
    port = std::stoi(InstalledTree::configValue(config, "bindPort"));
    up = process.start("/usr/bin/setpriv",
                       InstalledTree::startCommand(InstalledTree::unit(program))) &&
         process.waitForPort(port, 10000);
  }
  ~UnitDaemon() {
    process.signal(SIGTERM);
    if (process.waitExit(10000) < 0) process.signal(SIGKILL);
  }
  std::string request(const std::string& line) const {
    return zuv::test::requestLine(port, line + "\r\n", 10000);
  }

  zuv::test::DaemonProcess process;
  int port = 0;
  bool up = false;
};

// A message file of the user "zuvane", with CR LF line ends.
void writeMessage(const std::string& path, const std::string& text,
                  const zuv::test::ZuvaneAccount& account) {
  ASSERT_TRUE(zuv::test::writeFile(path, text));
  ASSERT_EQ(::chown(path.c_str(), account.uid, account.gid), 0);
}

// The mail server's spool at `path`: a folder of the daemons' user.
void makeSpool(const std::string& path, const zuv::test::ZuvaneAccount& account) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chown(path.c_str(), account.uid, account.gid), 0) << path;
}

// The key size put into the commands; 0 runs them as they stand.
class ReadmeKeys : public testing::TestWithParam<int> {};

TEST_P(ReadmeKeys, MakeAKeyAndRecordsThatVerifyASignedMessage) {
  InstalledTree tree;
  {
    zuv::test::CommandResult installed = tree.install();
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  }
  ASSERT_EQ(tree.showAtRealPaths(), "");

  std::string commands = installtest::readmeBlock("The test ReadmeKeys");
  ASSERT_NE(commands, "") << "no marked block in README.md";
  if (GetParam() != 0) {
    const std::string given = "openssl genrsa -out \"$KEY\" 2048";
    const size_t at = commands.find(given);
    ASSERT_NE(at, std::string::npos) << commands;
    commands.replace(at, given.size(),
                     "openssl genrsa -out \"$KEY\" " + std::to_string(GetParam()));
  }
  zuv::test::CommandResult run =
      zuv::test::runCommand({"bash", "-euo", "pipefail", "-c", commands});
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  // The key is where the sample configuration looks for it, the daemon's user's alone.
  struct stat key {};
  ASSERT_EQ(::stat((std::string(kConfigDir) + "/zuvdksd.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_uid, tree.account().uid);
  EXPECT_EQ(key.st_mode & 0777, 0600u);

  // The key record under the sample's selector, in strings a TXT record can hold, and the
  // policy record.
  const std::vector<zuv::test::TxtRecord> records = printedRecords(run.out);
  ASSERT_EQ(records.size(), 2u) << run.out;
  EXPECT_EQ(records[0].name, "mail._domainkey.example.com");
  ASSERT_FALSE(records[0].strings.empty());
  std::string joined;
  for (const std::string& piece : records[0].strings) {
    EXPECT_LE(piece.size(), 255u);
    joined += piece;
  }
  EXPECT_TRUE(std::regex_match(joined, std::regex("k=rsa; p=[A-Za-z0-9+/]+=*"))) << joined;
  EXPECT_EQ(records[1].name, "_domainkey.example.com");
  EXPECT_EQ(records[1].strings, std::vector<std::string>{"o=-"});

  zuv::test::DnsServer dns;
  ASSERT_EQ(dns.start(records, {"example.com"}), "");
  UnitDaemon signer("zuvdksd");
  UnitDaemon verifier("zuvdkd");
  ASSERT_TRUE(signer.up) << signer.process.stderrText();
  ASSERT_TRUE(verifier.up) << verifier.process.stderrText();

  const std::string spool = "/tmp/spool";
  ASSERT_NO_FATAL_FAILURE(makeSpool(spool, tree.account()));
  const std::string message = spool + "/message.eml";
  writeMessage(message,
               "From: Joe User <joe@example.com>\r\nTo: ann@example.net\r\n"
               "Subject: signed with the README's key\r\n\r\nHello Ann,\r\nall is well.\r\n",
               tree.account());
  EXPECT_EQ(signer.request("SIGN: " + message).rfind("PASS: ", 0), 0u);
  const std::string signedText = zuv::test::readFile(message);
  ASSERT_EQ(signedText.rfind("DomainKey-Signature:", 0), 0u) << signedText;
  EXPECT_NE(signedText.find("s=mail; d=example.com;"), std::string::npos) << signedText;

  const std::string independent = spool + "/independent.eml";
  writeMessage(independent, signedText, tree.account());
  EXPECT_EQ(zuv::test::MailDkim::verify(independent).result, "pass");

  const std::string tampered = spool + "/tampered.eml";
  std::string changed = signedText;
  changed.replace(changed.find("all is well"), 11, "all is lost");
  writeMessage(tampered, changed, tree.account());

  EXPECT_EQ(verifier.request("VERI: " + message), "PASS: Signature verified correctly.\r\n");
  EXPECT_NE(zuv::test::readFile(message).find("domainkeys=pass\r\n"), std::string::npos);
  // "o=-": the domain signs all its mail, so a signature that does not verify fails.
  EXPECT_EQ(verifier.request("VERI: " + tampered).rfind("MATCH: DK_STAT_BADSIG", 0), 0u);
  EXPECT_NE(zuv::test::readFile(tampered).find("domainkeys=fail\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, ReadmeKeys, testing::Values(0, 512, 1024, 4096),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("AsTheyStand")
                                                  : "Rsa" + std::to_string(info.param);
                         });

}  // namespace

namespace {

// The strings of a TXT record into which a DNS provider's web form puts the pasted `text`
// whole: pieces of at most 255 characters.
std::vector<std::string> pasted(const std::string& text) {
  std::vector<std::string> strings;
  for (size_t at = 0; at < text.size(); at += 255) strings.push_back(text.substr(at, 255));
  return strings;
}

// What the README says of a key record pasted with its quotes and of a wrong selector: its
// check of a published record shows the quotes, and zuvdkd answers and logs, under the
// policy "o=-", as it says. The key and the
// records come from the README's commands; example.com publishes the key record with the
// quotes of the zone-file form in its text, example.org publishes it under another
// selector than the signer's.
TEST(ReadmeRecords, PastedWithQuotesOrUnderAnotherSelectorAreLoggedAsTheReadmeSays) {
  InstalledTree tree;
  ASSERT_EQ(tree.installAndShow(), "");
  const std::string commands = installtest::readmeBlock("The test ReadmeKeys");
  ASSERT_NE(commands, "") << "no marked block in README.md";
  zuv::test::CommandResult run =
      zuv::test::runCommand({"bash", "-euo", "pipefail", "-c", commands});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::string zoneText;  // what follows "IN TXT " on the key record's line, quotes and all
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string start = "mail._domainkey.example.com. IN TXT ";
    if (line.rfind(start, 0) == 0) zoneText = line.substr(start.size());
  }
  ASSERT_EQ(zoneText.rfind("\"k=rsa; p=", 0), 0u) << run.out;
  const std::vector<zuv::test::TxtRecord> printed = printedRecords(run.out);
  ASSERT_EQ(printed.size(), 2u) << run.out;

  zuv::test::DnsServer dns;
  ASSERT_EQ(dns.start({{"mail._domainkey.example.com", pasted(zoneText)},
                       {"_domainkey.example.com", {"o=-"}},
                       {"other._domainkey.example.org", printed[0].strings},
                       {"_domainkey.example.org", {"o=-"}}},
                      {"example.com", "example.org"}),
            "");
  // The README's check shows the quotes in the text of the pasted record, and the text of
  // the record as it should be.
  const std::string check = installtest::readmeBlock("The test ReadmeRecords");
  ASSERT_NE(check.find("mail._domainkey.example.com"), std::string::npos) << check;
  zuv::test::CommandResult shown = zuv::test::runCommand({"bash", "-euo", "pipefail", "-c", check});
  EXPECT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_EQ(shown.out, zoneText + "\n");
  std::string joined;
  for (const std::string& piece : printed[0].strings) joined += piece;
  const std::string name = "mail._domainkey.example.com";
  std::string other = check;
  other.replace(other.find(name), name.size(), "other._domainkey.example.org");
  shown = zuv::test::runCommand({"bash", "-euo", "pipefail", "-c", other});
  EXPECT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_EQ(shown.out, joined + "\n");
  EXPECT_EQ(joined.rfind("k=rsa; p=", 0), 0u) << joined;

  UnitDaemon signer("zuvdksd");
  UnitDaemon verifier("zuvdkd");
  ASSERT_TRUE(signer.up) << signer.process.stderrText();
  ASSERT_TRUE(verifier.up) << verifier.process.stderrText();
  const std::string spool = "/tmp/spool-records";
  ASSERT_NO_FATAL_FAILURE(makeSpool(spool, tree.account()));

  struct Case {
    const char* domain;
    const char* status;  // the DomainKeys status that the answer and the log give
  };
  for (const Case& c : {Case{"example.com", "DK_STAT_BADKEY: Unusable key, public if verifying, "
                                            "private if signing."},
                        Case{"example.org", "DK_STAT_NOKEY: No public key available (permanent "
                                            "failure)"}}) {
    SCOPED_TRACE(c.domain);
    const std::string message = spool + "/" + c.domain + ".eml";
    writeMessage(message,
                 std::string("From: Joe User <joe@") + c.domain +
                     ">\r\nTo: ann@example.net\r\nSubject: signed\r\n\r\nHello Ann.\r\n",
                 tree.account());
    ASSERT_EQ(signer.request("SIGN: " + message).rfind("PASS: ", 0), 0u);
    installtest::systemLog().clear();
    EXPECT_EQ(verifier.request("VERI: " + message), std::string("MATCH: ") + c.status + "\r\n");
    const std::string prefix =
        "zuvdkd[" + std::to_string(verifier.process.pid()) + "]: ERROR:<" + message + "> ";
    for (const std::string& text :
         {std::string(c.status), std::string("Domain signs all outgoing messages"),
          std::string("Result: fail")}) {
      EXPECT_TRUE(installtest::systemLog().waitFor(prefix + text)) << prefix + text;
    }
  }
}

}  // namespace
