#include "WizardFixture.h"

#include <cstring>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "support/WizardWorld.h"

namespace zuv::test {
namespace {

void removeIfThere(const char* path) { ::unlink(path); }

// Puts a backslash before each regular-expression metacharacter so the word matches literally; for
// example "0.0.0.0." becomes "0\.0\.0\.0\.".
std::string regexEscape(const std::string& word) {
  static const std::string special = "\\^$.|?*+()[]{}";
  std::string out;
  for (char c : word) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void WizardTest::SetUpTestSuite() {
  // The static flag makes the interface pair and domain name be set up once per process, even if
  // this is called for several suites; the results of runProgram are ignored.
  static bool networkReady = false;
  if (networkReady) return;
  networkReady = true;
  runProgram({"ip", "link", "add", "zv0", "type", "veth", "peer", "name", "zv1"});
  runProgram({"ip", "addr", "add", "192.168.77.1/24", "dev", "zv0"});
  runProgram({"ip", "link", "set", "zv0", "up"});
  runProgram({"ip", "link", "set", "zv1", "up"});
  // A host without a domain name: the domain screen proposes "localdomain".
  ::setdomainname("(none)", 6);
}

void WizardTest::SetUp() {
  // The sendmail copies are removed before the system text is written again, so a wrapper or
  // backup left by an earlier test does not carry over.
  resetWizardWorld();
  ::mkdir("/var/opt/zuvane/filters", 0755);
  ASSERT_TRUE(writeFile(kFiltersFile, kFiltersText));
  // The filters file is the server's own, as on an installation.
  ASSERT_EQ(::chown(kFiltersFile, zuvaneUid(), zuvaneGid()), 0);
  removeIfThere("/usr/sbin/sendmail");
  removeIfThere("/usr/sbin/sendmail.beforezuvane");
  ASSERT_TRUE(writeFile("/usr/sbin/sendmail", kSystemSendmailText, 0755));
  ASSERT_TRUE(writeFile(kWrapper, "#!/bin/sh\nexit 0\n", 0755));
  ASSERT_EQ(::chown(kWrapper, 0, 0), 0);
}

// Types the same password into both fields, which it expects to be empty.
bool WizardTest::passPasswordScreen(WizardTerminal& t) {
  if (!t.waitFor(kPasswordTitle)) return false;
  t.type(kAdminPassword);
  t.key("Tab");
  t.type(kAdminPassword);
  t.keys({"Tab", "Enter"});
  return t.waitFor(kDomainTitle);
}

// Keeps the proposed domain and location; two Tabs reach the postmaster field.
bool WizardTest::passDomainScreen(WizardTerminal& t) {
  if (!t.waitFor(kDomainTitle)) return false;
  t.keys({"Tab", "Tab"});
  t.type(kPostmasterPassword);
  t.keys({"Tab", "Tab", "Enter"});
  return t.waitFor(kAliasTitle);
}

bool WizardTest::passAliasScreen(WizardTerminal& t) {
  if (!t.waitFor(kAliasTitle)) return false;
  t.keys({"Tab", "Enter"});
  return t.waitFor(kWebAdminTitle);
}

// Keeps the interface and port the screen shows and confirms them.
bool WizardTest::passListenerScreen(WizardTerminal& t, const char* title, const char* next) {
  if (!t.waitFor(title)) return false;
  t.keys({"Tab", "Tab", "Enter"});
  return t.waitFor(next);
}

// marks[i] is the wanted final state: Space is pressed on an entry that must end unmarked, and
// Down moves between entries but not past the last.
bool WizardTest::passServicesScreen(WizardTerminal& t, std::vector<bool> marks, const char* next) {
  if (!t.waitFor(kServicesTitle)) return false;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (!marks[i]) t.key("Space");
    if (i + 1 < marks.size()) t.key("Down");
  }
  t.keys({"Tab", "Enter"});
  return t.waitFor(next);
}

// Unlike the services screen, Space is pressed on each entry that must end marked.
bool WizardTest::passRelayScreen(WizardTerminal& t, std::vector<bool> marks) {
  if (!t.waitFor(kRelayTitle)) return false;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i]) t.key("Space");
    if (i + 1 < marks.size()) t.key("Down");
  }
  t.keys({"Tab", "Enter"});
  return t.waitFor(kSendmailTitle);
}

// order holds the titles of the chosen service screens in POP3, IMAP, WebMail order, then the
// relay title; services needs three entries. For {true,false,true} the walk goes services to POP3,
// POP3 to WebMail, WebMail to relay; with none chosen, services leads straight to relay.
bool WizardTest::walkToSendmail(WizardTerminal& t, std::vector<bool> services,
                                std::vector<bool> relays) {
  const char* serviceTitles[3] = {kPop3Title, kImapTitle, kWebMailTitle};
  std::vector<const char*> order;
  for (int i = 0; i < 3; ++i) {
    if (services[i]) order.push_back(serviceTitles[i]);
  }
  order.push_back(kRelayTitle);
  if (!passPasswordScreen(t) || !passDomainScreen(t) || !passAliasScreen(t) ||
      !passListenerScreen(t, kWebAdminTitle, kSmtpTitle) ||
      !passListenerScreen(t, kSmtpTitle, kServicesTitle) ||
      !passServicesScreen(t, services, order[0])) {
    return false;
  }
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    if (!passListenerScreen(t, order[i], order[i + 1])) return false;
  }
  return passRelayScreen(t, relays);
}

// Splits the text on blanks into words and joins the escaped words with a gap that also spans a
// line break and box borders, so text wrapped inside a box still matches; an empty text always
// matches.
bool showsFlowing(const std::string& screen, const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string::npos) break;
    std::size_t end = text.find_first_of(" \t\n", start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  if (words.empty()) return true;
  // Either spaces on one line, or spaces, an optional right border x, the newline, the shortest
  // run up to the next x (the left border) and spaces.
  const std::string gap = "(?:[ ]+|[ ]*x?[ ]*\\n(?:[^\\n]*?x)?[ ]*)";
  std::string pattern = regexEscape(words[0]);
  for (std::size_t i = 1; i < words.size(); ++i) pattern += gap + regexEscape(words[i]);
  return std::regex_search(screen, std::regex(pattern));
}

// Gives the commands in the order the wizard sends them.
std::vector<std::string> expectedCommands(const ExpectedRun& run) {
  std::vector<std::string> c = {"user admin", kAdminPassword};
  c.push_back("create domain name " + run.domain + " domainlocation " + run.location +
              " postmasterpasswd " + kPostmasterPassword);
  c.push_back(std::string("SET maclSupport ") + (run.groupware ? "yes" : "no"));
  for (const char* line : {"commit", "config server"}) c.push_back(line);
  c.push_back("set primarydomain " + run.domain);
  for (const char* line : {"commit", "save config"}) c.push_back(line);

  if (run.aliases[0] || run.aliases[1] || run.aliases[2]) {
    c.push_back("update domain name " + run.domain);
    if (run.aliases[0]) {
      for (const char* line : {"update account name postmaster", "add alias root", "commit"}) {
        c.push_back(line);
      }
    }
    // With both localhost aliases chosen, the domain is opened again after the first commit before
    // localhost is added.
    if (run.aliases[1] && run.aliases[2]) {
      c.push_back("add alias localhost.localdomain");
      c.push_back("commit");
      c.push_back("update domain name " + run.domain);
      c.push_back("add alias localhost");
      c.push_back("commit");
    } else if (run.aliases[2]) {
      c.push_back("add alias localhost.localdomain");
      c.push_back("commit");
    } else if (run.aliases[1]) {
      c.push_back("add alias localhost");
      c.push_back("commit");
    } else {
      c.push_back("commit");
    }
  }

  // The stand-in starts with one WebAdmin listener (0.0.0.0:9000) and one SMTP listener
  // (0.0.0.0:25), which the wizard removes before it adds its own.
  auto listener = [&c](const std::string& context, const std::string& old,
                       const std::string& address, bool ssl) {
    c.push_back("config server");
    c.push_back("config " + context);
    c.push_back("list listeners");
    // An empty old address means no listener to remove, as for the service contexts.
    if (!old.empty()) c.push_back("remove listener address " + old);
    c.push_back("commit");
    c.push_back("config " + context);
    c.push_back("add listener address " + address);
    c.push_back("set enable yes");
    if (ssl) {
      c.push_back("config sslcontrol");
      c.push_back("set certfile /var/opt/zuvane/zuvane_cert.pem");
      c.push_back("done");
    }
    for (const char* line : {"commit", "commit", "save config", "back"}) c.push_back(line);
  };
  listener("webadmin", "0.0.0.0:9000", run.webAdmin, false);
  listener("smtp-incoming", "0.0.0.0:25", run.smtp, true);

  c.push_back("config server");
  const char* names[3] = {"pop3", "imap", "webmail"};
  for (int i = 0; i < 3; ++i) {
    c.push_back(std::string("config ") + names[i]);
    c.push_back(run.services[i] ? "start service" : "stop service");
    c.push_back("commit");
  }
  c.push_back("save config");
  c.push_back("commit");
  if (run.services[0]) listener("pop3", "", run.pop3, true);
  if (run.services[1]) listener("imap", "", run.imap, true);
  if (run.services[2]) listener("webmail", "", run.webMail, false);

  if (run.relay) {
    for (const char* line : {"config server", "show attr smtpfiltersfile", "back"}) {
      c.push_back(line);
    }
  }
  return c;
}

int standInPid() {
  // A missing or unreadable file gives 0; pid 1 or a dead process also give 0.
  int pid = std::atoi(readFile(kServerPidFile).c_str());
  return pid > 1 && processAlive(pid) ? pid : 0;
}

bool processAlive(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(')');
  // The state letter follows ") " after the command name, so rfind skips parentheses inside the
  // name; a zombie counts as dead, and an absent stat file gives false.
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

}  // namespace zuv::test
