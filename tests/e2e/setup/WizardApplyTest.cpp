// The apply step's failures: each sends the user back to the screen of the failed step
// with its message; the next run resumes without repeating what was done, on the same
// connection; a failed login ends the wizard.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "WizardFixture.h"
#include "support/WizardWorld.h"

namespace zuv::test {
namespace {

struct FailureCase {
  const char* name;
  std::vector<std::string> refused;  // commands the stand-in refuses
  bool removeWrapper;                // no wrapper program: its installation fails
  const char* message;
  const char* screen;         // where the user is sent
  bool rootsFilters = false;  // the filters file the server names belongs to root
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ApplyFailureTest : public WizardTest, public ::testing::WithParamInterface<FailureCase> {};

long countOf(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

TEST_P(ApplyFailureTest, SendsTheUserBackToTheStepsScreenWithItsMessage) {
  const FailureCase& c = GetParam();
  setStandInFailures(c.refused);
  if (c.removeWrapper) ::unlink(kWrapper);
  if (c.rootsFilters) {
    ASSERT_EQ(::chown(kFiltersFile, 0, 0), 0);
  }
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {true, false, false}, {true, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("Error!")) << t.screen();
  EXPECT_TRUE(showsFlowing(t.screen(), c.message)) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(c.screen)) << t.screen();
  EXPECT_NE(standInPid(), 0) << "the server keeps running while the user corrects";
  if (c.rootsFilters) {
    // Root's file is not given to the server's account, nor changed.
    struct stat info {};
    ASSERT_EQ(::stat(kFiltersFile, &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(readFile(kFiltersFile), kFiltersText);
  }
}

const FailureCase kFailures[] = {
    {"Domain",
     {"create domain name*"},
     false,
     "Could not create the domain 'localdomain'! Please make sure this domain doesn't "
     "already exist!",
     kDomainTitle},
    {"Aliases",
     {"add alias root"},
     false,
     "Could not create the aliases! Please make sure that a similar alias does not already "
     "exist!",
     kAliasTitle},
    {"WebAdmin",
     {"add listener address 0.0.0.0:9000"},
     false,
     "Could not configure webadmin!",
     kWebAdminTitle},
    {"Smtp", {"config smtp-incoming"}, false, "Could not configure SMTP!", kSmtpTitle},
    {"Services", {"start service"}, false, "Could not set services!", kServicesTitle},
    {"Pop3Listener",
     {"add listener address 0.0.0.0:110"},
     false,
     "Could not set services!",
     kServicesTitle},
    {"Relay", {"show attr smtpfiltersfile"}, false, "Could not configure relay!", kRelayTitle},
    {"RelayToAFiltersFileOfRoots", {}, false, "Could not configure relay!", kRelayTitle, true},
    {"SendmailWrapper", {}, true, "Could not configure sendmail wrapper!", kSendmailTitle},
};

INSTANTIATE_TEST_SUITE_P(Steps, ApplyFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Walks forward from `from` to the sendmail screen with the plain answers.
bool forwardToSendmail(WizardTerminal& t, const char* from) {
  const char* order[] = {kDomainTitle,   kAliasTitle, kWebAdminTitle, kSmtpTitle,
                         kServicesTitle, kPop3Title,  kRelayTitle};
  bool started = false;
  for (const char* title : order) {
    if (title == from) started = true;
    if (!started) continue;
    bool ok = true;
    if (title == kDomainTitle) {
      ok = t.waitFor(kDomainTitle);
      t.key("Tab", 4);  // the fields keep their texts
      t.key("Enter");
      ok = ok && t.waitFor(kAliasTitle);
    } else if (title == kAliasTitle) {
      ok = WizardTest::passAliasScreen(t);
    } else if (title == kWebAdminTitle) {
      ok = WizardTest::passListenerScreen(t, kWebAdminTitle, kSmtpTitle);
    } else if (title == kSmtpTitle) {
      ok = WizardTest::passListenerScreen(t, kSmtpTitle, kServicesTitle);
    } else if (title == kServicesTitle) {
      ok = t.waitFor(kServicesTitle);
      t.keys({"Tab", "Enter"});  // the marks stay as they were left
      ok = ok && t.waitFor(kPop3Title);
    } else if (title == kPop3Title) {
      ok = WizardTest::passListenerScreen(t, kPop3Title, kRelayTitle);
    } else {
      ok = t.waitFor(kRelayTitle);
      t.keys({"Tab", "Enter"});
      ok = ok && t.waitFor(kSendmailTitle);
    }
    if (!ok) return false;
  }
  return true;
}

TEST_F(WizardTest, RunAfterAFailedDomainResumesOnTheSameConnection) {
  setStandInFailures({"create domain name*"});
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {true, false, false}, {true, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("Error!")) << t.screen();
  t.key("Enter");
  setStandInFailures({});
  ASSERT_TRUE(forwardToSendmail(t, kDomainTitle)) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE")) << t.screen();
  // The lines of the first run are shown again, marked done where they were; with nine
  // lines the first has scrolled out of view.
  EXPECT_EQ(t.screen().find("--> setting admin password"), std::string::npos);
  EXPECT_NE(t.screen().find("--> connecting to CLI ... DONE"), std::string::npos);
  EXPECT_NE(t.screen().find("--> creating domain localdomain ... DONE"), std::string::npos);
  t.key("Enter");
  ASSERT_EQ(t.waitForExit(), 0) << t.screen();

  std::vector<std::string> commands = standInCommands();
  EXPECT_EQ(countOf(commands, "user admin"), 1) << "one login, one connection";
  EXPECT_EQ(countOf(commands, kAdminPassword), 1);
  const std::string create = "create domain name localdomain domainlocation "
                             "/var/opt/zuvane/domains/localdomain/ postmasterpasswd " +
                             std::string(kPostmasterPassword);
  EXPECT_EQ(countOf(commands, create), 2) << "refused once, then created";
  // After the first create the run goes on exactly as a run without failure.
  ExpectedRun run;
  run.services[1] = run.services[2] = false;
  std::vector<std::string> expected = expectedCommands(run);
  expected.insert(expected.begin() + 2, create);
  EXPECT_EQ(commands, expected);
  std::string starts = readFile(std::string(kStandInState) + "/starts");
  EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << "the server was started once";
}

// After a failed alias step the user goes back, renames the domain and gives up the
// aliases: the domain that was created stays the one the summary names, for the new name
// was never created.
TEST_F(WizardTest, DomainRenamedAfterItWasCreatedIsNotTheOneTheSummaryNames) {
  setStandInFailures({"add alias root"});
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("Error!")) << t.screen();
  ASSERT_TRUE(showsFlowing(t.screen(), "Could not create the aliases!")) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(kAliasTitle)) << t.screen();
  setStandInFailures({});
  t.keys({"Tab", "Tab", "Enter"});  // Back
  ASSERT_TRUE(t.waitFor(kDomainTitle)) << t.screen();
  t.key("BSpace", 11);
  t.type("renamed.org");
  t.key("Tab", 4);
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(kAliasTitle)) << t.screen();
  t.keys({"Space", "Down", "Space", "Down", "Space"});
  ASSERT_TRUE(t.waitFor("[ ] Add the 'localhost.localdomain' alias")) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(WizardTest::passListenerScreen(t, kWebAdminTitle, kSmtpTitle)) << t.screen();
  ASSERT_TRUE(WizardTest::passListenerScreen(t, kSmtpTitle, kServicesTitle)) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kRelayTitle)) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kSendmailTitle)) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE")) << t.screen();
  t.key("Enter");
  ASSERT_EQ(t.waitForExit(), 0) << t.screen();
  std::string shown = t.screen(true);
  EXPECT_NE(shown.find("domain named 'localdomain' within ZUVANE."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("renamed.org"), std::string::npos) << shown;
  std::vector<std::string> commands = standInCommands();
  for (const std::string& command : commands) {
    EXPECT_EQ(command.find("renamed.org"), std::string::npos) << command;
  }
}

TEST_F(WizardTest, RunAfterAFailedWebAdminLeavesTwoLevelsFirst) {
  setStandInFailures({"add listener address 0.0.0.0:9000"});
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {true, false, false}, {true, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("Could not configure webadmin!")) << t.screen();
  t.key("Enter");
  setStandInFailures({});
  clearStandInCommands();
  ASSERT_TRUE(forwardToSendmail(t, kWebAdminTitle)) << t.screen();
  t.keys({"Tab", "Enter"});  // No this time: the wrapper stays as it was
  ASSERT_TRUE(t.waitFor("--> configuring relay ... DONE")) << t.screen();
  EXPECT_EQ(t.screen().find("configuring ZUVANE sendmail"), std::string::npos);
  t.key("Enter");
  ASSERT_EQ(t.waitForExit(), 0) << t.screen();

  std::vector<std::string> commands = standInCommands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4),
            (std::vector<std::string>{"back", "back", "config server", "config webadmin"}));
  EXPECT_EQ(countOf(commands, "user admin"), 0) << "no second login";
  EXPECT_EQ(countOf(commands, "update domain name localdomain"), 0) << "aliases not redone";
  EXPECT_EQ(readFile("/usr/sbin/sendmail"), kSystemSendmailText);
}

TEST_F(WizardTest, RunAfterALostConnectionLogsInAgain) {
  // The server breaks the connection off in the middle of a reply: the step fails, and
  // the next run opens a new connection instead of failing on the dead one forever.
  ASSERT_TRUE(writeFile(std::string(kStandInState) + "/hangup", "config smtp-incoming\n"));
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {true, false, false}, {true, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("Could not configure SMTP!")) << t.screen();
  t.key("Enter");
  ::unlink((std::string(kStandInState) + "/hangup").c_str());
  ASSERT_TRUE(forwardToSendmail(t, kSmtpTitle)) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE")) << t.screen();
  t.key("Enter");
  ASSERT_EQ(t.waitForExit(), 0) << t.screen();

  std::vector<std::string> commands = standInCommands();
  EXPECT_EQ(countOf(commands, "user admin"), 2) << "logged in again";
  EXPECT_EQ(countOf(commands, kAdminPassword), 2);
  EXPECT_EQ(countOf(commands, "config smtp-incoming"), 3) << "once cut off, then the step";
  EXPECT_EQ(countOf(commands, "create domain name localdomain domainlocation "
                              "/var/opt/zuvane/domains/localdomain/ postmasterpasswd " +
                                  std::string(kPostmasterPassword)),
            1)
      << "what was done is not redone";
  std::string starts = readFile(std::string(kStandInState) + "/starts");
  EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << "the server was started once";
}

TEST_F(WizardTest, RunAfterAFailedRelayRepeatsNothingBeforeIt) {
  // Every step before the relay was done, the services step too, which shows no line of
  // its own: the next run goes on with the relay and sends nothing for the others. The
  // refused query left the server's position in its server context: the relay climbs
  // out of it first.
  setStandInFailures({"show attr smtpfiltersfile"});
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {true, false, false}, {true, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("Could not configure relay!")) << t.screen();
  t.key("Enter");
  setStandInFailures({});
  clearStandInCommands();
  ASSERT_TRUE(forwardToSendmail(t, kRelayTitle)) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE")) << t.screen();
  EXPECT_NE(t.screen().find("--> configuring POP3 ... DONE"), std::string::npos);
  EXPECT_NE(t.screen().find("--> configuring relay ... DONE"), std::string::npos);
  t.key("Enter");
  ASSERT_EQ(t.waitForExit(), 0) << t.screen();

  EXPECT_EQ(standInCommands(),
            (std::vector<std::string>{"config server", "back", "back", "config server",
                                      "show attr smtpfiltersfile", "back"}));
  EXPECT_NE(readFile(kFiltersFile).find("wizard_generated_relay"), std::string::npos)
      << readFile(kFiltersFile);
}

TEST_F(WizardTest, FailedSendmailWrapperThenNoFinishes) {
  ::unlink(kWrapper);
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("Could not configure sendmail wrapper!")) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(kSendmailTitle)) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor("OK")) << t.screen();
  t.key("Enter");
  EXPECT_EQ(t.waitForExit(), 0) << t.screen();
}

TEST_F(WizardTest, FailedLoginEndsWithItsMessageAndStatusOne) {
  setStandInFailures({kAdminPassword});
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("Error!")) << t.screen();
  EXPECT_TRUE(showsFlowing(t.screen(),
                           "Could not login to Zuvane server! Please make sure that the CLI "
                           "port is not in use!"))
      << t.screen();
  t.key("Enter");
  EXPECT_EQ(t.waitForExit(), 1) << t.screen();
  EXPECT_EQ(t.screen().find("Your first installation steps"), std::string::npos);
  EXPECT_EQ(standInPid(), 0) << "the server was stopped";
}

// The admin password step when it cannot be done: its line is never marked done, the
// message says what failed (that the password could not be set and why, or that it was
// set and what failed after it), and the wizard ends as after a failed login, without
// trying to log in.
struct PasswordFailureCase {
  const char* name;
  void (*prepare)();
  void (*cleanUp)();
  const char* why;
  int waitMs;  // how long the step may take to fail
};

void PrintTo(const PasswordFailureCase& c, std::ostream* os) { *os << c.name; }

class PasswordFailureTest : public WizardTest,
                            public ::testing::WithParamInterface<PasswordFailureCase> {};

const char* const kVictimPath = "/tmp/zuvworld/victim";
const char* const kVictimText = "root:secret:0:0\n";
const char* const kMovedProgram = "/opt/zuvane/bin/zuvane.away";
const char* const kNotEdited =
    "The admin password was set, but the Zuvane configuration file could not be edited! The "
    "Zuvane server was not started.";

std::string standInFile(const char* name) { return std::string(kStandInState) + "/" + name; }

TEST_P(PasswordFailureTest, EndsTheWizardWithTheReason) {
  const PasswordFailureCase& c = GetParam();
  struct CleanUp {
    void (*run)();
    ~CleanUp() { run(); }
  } cleanUp{c.cleanUp};
  c.prepare();
  if (HasFatalFailure()) return;
  std::string startsBefore = readFile(standInFile("starts"));
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  // Until the message comes, the step's line never shows as done.
  bool markedDone = false;
  bool failed = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.waitMs);
  while (!failed && std::chrono::steady_clock::now() < end) {
    std::string shown = t.screen();
    if (shown.find("--> setting admin password ... DONE") != std::string::npos) markedDone = true;
    failed = shown.find("Error!") != std::string::npos;
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(failed) << t.screen();
  EXPECT_FALSE(markedDone);
  EXPECT_TRUE(showsFlowing(t.screen(), c.why)) << t.screen();
  t.key("Enter");
  EXPECT_EQ(t.waitForExit(), 1) << t.screen();
  EXPECT_EQ(t.screen().find("Your first installation steps"), std::string::npos) << t.screen();
  EXPECT_EQ(countOf(standInCommands(), "user admin"), 0) << "no login was tried";
  EXPECT_EQ(readFile(standInFile("starts")), startsBefore) << "no server was started";
}

const PasswordFailureCase kPasswordFailures[] = {
    {"ConfigurationFileIsALink",
     [] {
       ASSERT_TRUE(writeFile(kVictimPath, kVictimText, 0600));
       ::unlink(kServerConfig);
       ASSERT_EQ(::symlink(kVictimPath, kServerConfig), 0);
     },
     [] {
       struct stat info {};
       EXPECT_EQ(::lstat(kServerConfig, &info), 0);
       EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is left as it was";
       EXPECT_EQ(readFile(kVictimPath), kVictimText);
       EXPECT_EQ(::stat(kVictimPath, &info), 0);
       EXPECT_EQ(info.st_mode & 07777, 0600u);
       // The next world is written in place of the link, not through it.
       ::unlink(kServerConfig);
       ::unlink(kVictimPath);
     },
     // The "-A" run has set the password: what failed is the edit.
     kNotEdited, 15000},
    {"FullFileSystemUnderTheConfiguration",
     [] {
       // The configuration file fills the one page of its file system: its replacement
       // cannot be written.
       std::string config = readFile(kServerConfig);
       ASSERT_EQ(::mount("tmpfs", "/var/opt/zuvane/run", "tmpfs", 0, "size=4k,mode=0755"), 0);
       ASSERT_TRUE(writeFile(kServerConfig, config));
     },
     [] {
       EXPECT_EQ(readFile(standInFile("admin-password")), kAdminPassword) << "it was set";
       EXPECT_EQ(::umount2("/var/opt/zuvane/run", MNT_DETACH), 0);
     },
     kNotEdited, 15000},
    {"PasswordProgramExitsWith3", [] { ASSERT_TRUE(writeFile(standInFile("admin-exit"), "3\n")); },
     [] { EXPECT_EQ(readFile(standInFile("admin-password")), ""); },
     "Could not set the admin password! The Zuvane server program failed!", 15000},
    {"ServerProgramMissing", [] { ASSERT_EQ(::rename(kServerProgram, kMovedProgram), 0); },
     [] { EXPECT_EQ(::rename(kMovedProgram, kServerProgram), 0); },
     "Could not set the admin password! The Zuvane server program could not be run!", 15000},
    {"OldServerThatDoesNotEnd",
     [] {
       ASSERT_TRUE(writeFile(standInFile("ignore-sigterm"), ""));
       ASSERT_EQ(runProgram({kServerProgram}), 0);
       ASSERT_NE(standInPid(), 0);
     },
     [] {
       int stubborn = standInPid();
       EXPECT_NE(stubborn, 0) << "it ignored the wizard's stop";
       if (stubborn != 0) ::kill(stubborn, SIGKILL);
       stopStandIn(100);
     },
     // The wizard waits 30 s for it to end.
     "Could not set the admin password! The running Zuvane server did not stop!", 60000},
};

INSTANTIATE_TEST_SUITE_P(Steps, PasswordFailureTest, ::testing::ValuesIn(kPasswordFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv::test
