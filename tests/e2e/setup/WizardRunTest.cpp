// A whole run of the wizard, the order of its screens and the TAB order of their
// controls, seen through a real terminal against the mail server stand-in.
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "WizardFixture.h"
#include "support/WizardWorld.h"

namespace zuv::test {
namespace {

std::string linkTarget(const char* path) {
  char buffer[256] = {};
  ssize_t n = ::readlink(path, buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Expects the screen `shown` to hold each of `texts`.
void expectShown(const std::string& shown, std::initializer_list<const char*> texts) {
  for (const char* text : texts) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  }
}

// The steps of a complete run, one screen each: each waits for its screen, checks what it
// shows, answers it and goes on. A failed wait is fatal (ASSERT_NO_FATAL_FAILURE stops the
// run there).

// The admin password, typed twice and shown masked.
void answerPasswordScreen(WizardTerminal& t) {
  ASSERT_TRUE(t.waitFor(kPasswordTitle)) << t.screen();
  expectShown(t.screen(), {"Welcome to the Zuvane Config Utility (v6.2.2)",
                           "Use TAB key to jump from one control to another",
                           "Password:", "Validate:", "Next", "Exit"});
  t.type(kAdminPassword);
  t.key("Tab");
  t.type(kAdminPassword);
  ASSERT_TRUE(t.waitFor("Validate:" + std::string(12, '*'))) << t.screen();
  EXPECT_EQ(t.screen().find(kAdminPassword), std::string::npos) << "password shown in clear";
  t.keys({"Tab", "Enter"});
}

// A new domain, example.org, whose location follows it, and the postmaster's password.
void answerDomainScreen(WizardTerminal& t) {
  ASSERT_TRUE(t.waitFor(kDomainTitle)) << t.screen();
  expectShown(t.screen(),
              {"Primary Domain:localdomain", "Domain Location:/var/opt/zuvane/domains/localdomain/",
               "Postmaster account password:", "[x] Enable Groupware (Sharing)", "Next", "Back"});
  // A new domain: the location follows it when the domain field is left.
  t.key("BSpace", 11);
  t.type("example.org");
  t.key("Tab");
  ASSERT_TRUE(t.waitFor("Domain Location:/var/opt/zuvane/domains/example.org/")) << t.screen();
  t.key("Tab");
  t.type(kPostmasterPassword);
  t.keys({"Tab", "Tab", "Enter"});
}

// The aliases of the new domain, all kept marked.
void answerAliasScreen(WizardTerminal& t) {
  ASSERT_TRUE(t.waitFor(kAliasTitle)) << t.screen();
  const std::string shown = t.screen();
  EXPECT_TRUE(
      showsFlowing(shown, "Select which aliases to configure for the \"example.org\" domain."))
      << shown;
  expectShown(shown, {"[x] Redirect all mails for root account to postmaster",
                      "[x] Add the 'localhost' alias to this domain",
                      "[x] Add the 'localhost.localdomain' alias to this domain"});
  t.keys({"Tab", "Enter"});
}

// The WebAdmin and SMTP listeners, each left on all interfaces at its default port.
void answerAdminAndSmtpScreens(WizardTerminal& t) {
  ASSERT_TRUE(t.waitFor(kWebAdminTitle)) << t.screen();
  expectShown(t.screen(), {"Interface:", "Port:", "$ all : 0.0.0.0     ", "lo  : 127.0.0.1",
                           "zv0 : 192.168.77.1", "9000", "OK", "Back"});
  t.keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kSmtpTitle)) << t.screen();
  EXPECT_NE(t.screen().find(" 25 "), std::string::npos) << t.screen();
  t.keys({"Tab", "Tab", "Enter"});
}

// Every service kept enabled, then the listener screen of each with its default port.
void answerServiceScreens(WizardTerminal& t) {
  ASSERT_TRUE(t.waitFor(kServicesTitle)) << t.screen();
  const std::string shown = t.screen();
  EXPECT_TRUE(
      showsFlowing(shown, "Which one of the following services do you want to enable in Zuvane?"))
      << shown;
  expectShown(shown, {"[x] POP3", "[x] IMAP", "[x] WebMail"});
  t.keys({"Tab", "Enter"});
  const struct {
    const char* title;
    const char* port;
  } listeners[] = {{kPop3Title, " 110 "}, {kImapTitle, " 143 "}, {kWebMailTitle, " 80 "}};
  for (const auto& listener : listeners) {
    ASSERT_TRUE(t.waitFor(listener.title)) << t.screen();
    EXPECT_NE(t.screen().find(listener.port), std::string::npos) << t.screen();
    t.keys({"Tab", "Tab", "Enter"});
  }
}

// Both networks, none marked at first, marked for relaying.
void answerRelayScreen(WizardTerminal& t) {
  ASSERT_TRUE(t.waitFor(kRelayTitle)) << t.screen();
  const std::string shown = t.screen();
  EXPECT_TRUE(showsFlowing(shown,
                           "Please select the networks which are allowed to relay mails through "
                           "ZUVANE, without requiring authentication:"))
      << shown;
  EXPECT_NE(shown.find("[ ] 127.0.0.1/255.0.0.0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[ ] 192.168.77.1/255.255.255.0"), std::string::npos) << shown;
  t.keys({"Space", "Down", "Space"});
  ASSERT_TRUE(t.waitFor("[x] 192.168.77.1/255.255.255.0")) << t.screen();
  t.keys({"Tab", "Enter"});
}

// Yes to the sendmail wrapper, after the screen said what that will do.
void answerSendmailScreen(WizardTerminal& t) {
  ASSERT_TRUE(t.waitFor(kSendmailTitle)) << t.screen();
  const std::string shown = t.screen();
  expectShown(shown, {"Selecting 'Yes' in this screen will:",
                      "link /usr/sbin/sendmail to /opt/zuvane/bin/sendmail", "Yes", "No", "Back"});
  EXPECT_TRUE(showsFlowing(shown, "give the ZUVANE's sendmail wrapper (/opt/zuvane/bin/sendmail) "
                                  "the owner root, the group zuvane and the set-group-ID bit"))
      << shown;
  EXPECT_TRUE(showsFlowing(shown, "rename /usr/sbin/sendmail (if the file exists) to "
                                  "/usr/sbin/sendmail.beforezuvane"))
      << shown;
  t.key("Enter");
}

// The progress of the changes, every step done, confirmed; the wizard ends with 0.
void confirmProgress(WizardTerminal& t) {
  // Eleven progress lines: the view scrolls, the last eight stay in sight.
  ASSERT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE")) << t.screen();
  const std::string shown = t.screen();
  expectShown(shown, {"Operations pending", "Please wait until the changes are applied!",
                      "--> adding aliases ... DONE", "--> configuring WebAdmin ... DONE",
                      "--> configuring SMTP ... DONE", "--> configuring POP3 ... DONE",
                      "--> configuring IMAP ... DONE", "--> configuring WEBMAIL ... DONE",
                      "--> configuring relay ... DONE", "OK"});
  EXPECT_EQ(shown.find("--> setting admin password"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("--> creating domain"), std::string::npos) << shown;
  t.key("Enter");
  ASSERT_EQ(t.waitForExit(), 0) << t.screen();
}

// The checks of what the run left, `shown` the last screen.

// The closing words name the new domain and the WebAdmin's addresses.
void expectClosingWords(const std::string& shown) {
  EXPECT_TRUE(showsFlowing(
      shown, "Your first installation steps are now completed. You have created the domain named "
             "'example.org' within ZUVANE. To manage/configure ZUVANE, first you must start its "
             "service (read the /opt/zuvane/share/doc/README file on how to start the ZUVANE "
             "service), and then login using the 'admin' username and the password you have "
             "previously set, by accessing one of the following URLs: http://127.0.0.1:9000 "
             "http://192.168.77.1:9000"))
      << shown;
}

// The server was given every step's commands for example.org, and is left stopped.
void expectServerCommands() {
  ExpectedRun run;
  run.domain = "example.org";
  run.location = "/var/opt/zuvane/domains/example.org/";
  EXPECT_EQ(standInCommands(), expectedCommands(run));
  EXPECT_EQ(standInPid(), 0) << "the server is left stopped";
}

// The server's services and its relay filter for both networks, the filters file the
// server's own.
void expectServerConfiguration() {
  std::string config = readFile(kServerConfig);
  EXPECT_NE(config.find("\tservices = ( smtpIncoming webadmin  cli )\n"), std::string::npos)
      << config;
  EXPECT_EQ(readFile(kFiltersFile), "# SMTP filters\n"
                                    "event onEhlo {\n"
                                    "# Generated by Zuvane configuration wizard\n"
                                    "call (wizard_generated_relay);\n"
                                    "\tset(remoteDelivery, \"local\");\n"
                                    "}\n"
                                    "method wizard_generated_relay {\n"
                                    "\tif (anyof(\n"
                                    "\t\tiprange (remoteSmtpIp, \"192.168.77.1/255.255.255.0\"),\n"
                                    "\t\tiprange (remoteSmtpIp, \"127.0.0.1/255.0.0.0\")))\n"
                                    "\t{\n"
                                    "\t\tset(remoteDelivery, \"all\");\n"
                                    "\t}\n"
                                    "}\n");
  struct stat filters {};
  ASSERT_EQ(::stat(kFiltersFile, &filters), 0);
  EXPECT_EQ(filters.st_uid, zuvaneUid());
  EXPECT_EQ(filters.st_gid, zuvaneGid());
}

// /usr/sbin/sendmail links to the wrapper, the system's one is kept aside, and the wrapper
// is root's and set-group-ID as the last screen says.
void expectSendmailWrapper(const std::string& shown) {
  EXPECT_EQ(linkTarget("/usr/sbin/sendmail"), "/opt/zuvane/bin/sendmail");
  EXPECT_EQ(readFile("/usr/sbin/sendmail.beforezuvane"), kSystemSendmailText);
  struct stat wrapper {};
  ASSERT_EQ(::stat(kWrapper, &wrapper), 0);
  // Root's file in the server's group, set-group-id: the server's account cannot rewrite
  // what root's sendmail runs.
  EXPECT_EQ(wrapper.st_mode & 07777, 02755u);
  EXPECT_EQ(wrapper.st_uid, 0u);
  EXPECT_EQ(wrapper.st_gid, zuvaneGid());
  EXPECT_TRUE(showsFlowing(shown, "The ZUVANE sendmail wrapper (/opt/zuvane/bin/sendmail) now "
                                  "belongs to root and the group zuvane, with the set-group-ID "
                                  "bit (mode 02755), and /usr/sbin/sendmail links to it."))
      << shown;
}

// The wizard leaves no file of its own behind, and nothing of it holds a password.
void expectNoFileLeftBehind() {
  EXPECT_EQ(runProgram({"sh", "-c", "ls -A " + std::string(kWorkDir) + " | grep -q ."}), 1);
}

TEST_F(WizardTest, CompleteRunWithAllServicesAndTwoRelayNetworksConfiguresTheServer) {
  WizardTerminal t;
  ASSERT_NO_FATAL_FAILURE(answerPasswordScreen(t));
  ASSERT_NO_FATAL_FAILURE(answerDomainScreen(t));
  ASSERT_NO_FATAL_FAILURE(answerAliasScreen(t));
  ASSERT_NO_FATAL_FAILURE(answerAdminAndSmtpScreens(t));
  ASSERT_NO_FATAL_FAILURE(answerServiceScreens(t));
  ASSERT_NO_FATAL_FAILURE(answerRelayScreen(t));
  ASSERT_NO_FATAL_FAILURE(answerSendmailScreen(t));
  ASSERT_NO_FATAL_FAILURE(confirmProgress(t));

  const std::string shown = t.screen();
  expectClosingWords(shown);
  expectServerCommands();
  ASSERT_NO_FATAL_FAILURE(expectServerConfiguration());
  ASSERT_NO_FATAL_FAILURE(expectSendmailWrapper(shown));
  expectNoFileLeftBehind();
}

// What is changed on the way back reaches the server: the alias marks survive Back, the
// alias text follows a new domain, the groupware choice stays in its check list.
TEST_F(WizardTest, AnswersChangedOnTheWayBackReachTheServer) {
  const std::string domain = "a-rather-long-domain-name.example";
  WizardTerminal t;
  ASSERT_TRUE(passPasswordScreen(t) && passDomainScreen(t)) << t.screen();
  ASSERT_TRUE(t.waitFor(kAliasTitle));
  t.keys({"Down", "Space"});
  ASSERT_TRUE(t.waitFor("[ ] Add the 'localhost' alias to this domain")) << t.screen();
  t.keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kDomainTitle)) << t.screen();
  t.key("BSpace", 11);
  t.type(domain);
  t.key("Tab", 3);
  t.key("Space");  // groupware off
  ASSERT_TRUE(t.waitFor("[ ] Enable Groupware (Sharing)")) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kAliasTitle)) << t.screen();
  EXPECT_NE(t.screen().find("\"" + domain + "\""), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("[x] Redirect all mails for root account to postmaster"),
            std::string::npos);
  EXPECT_NE(t.screen().find("[ ] Add the 'localhost' alias to this domain"), std::string::npos);
  EXPECT_NE(t.screen().find("[x] Add the 'localhost.localdomain' alias to this domain"),
            std::string::npos);
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(passListenerScreen(t, kWebAdminTitle, kSmtpTitle) &&
              passListenerScreen(t, kSmtpTitle, kServicesTitle) &&
              passServicesScreen(t, {false, false, false}, kRelayTitle) &&
              passRelayScreen(t, {false, false}))
      << t.screen();
  t.keys({"Tab", "Enter"});
  // A long domain makes the progress line longer than 45 characters: it is cut.
  ASSERT_TRUE(t.waitFor("--> creating domain a-rather-long-domain-name.. ... DONE")) << t.screen();
  t.key("Enter");
  ASSERT_EQ(t.waitForExit(), 0) << t.screen();
  ExpectedRun run;
  run.domain = domain;
  run.location = "/var/opt/zuvane/domains/" + domain + "/";
  run.groupware = false;
  run.aliases[1] = false;
  run.services[0] = run.services[1] = run.services[2] = false;
  run.relay = false;
  EXPECT_EQ(standInCommands(), expectedCommands(run));
}

// Forward and backward through the optional service screens, for several choices of
// services in one run: each pass goes from the services screen to the relay screen and
// back again.
TEST_F(WizardTest, ScreenOrderFollowsTheEnabledServicesBothWays) {
  struct Case {
    std::vector<bool> marks;
    std::vector<const char*> forward;  // screens after the services screen, up to relay
  };
  const Case cases[] = {
      {{true, true, true}, {kPop3Title, kImapTitle, kWebMailTitle, kRelayTitle}},
      {{true, false, true}, {kPop3Title, kWebMailTitle, kRelayTitle}},
      {{false, true, false}, {kImapTitle, kRelayTitle}},
      {{false, false, true}, {kWebMailTitle, kRelayTitle}},
      {{false, false, false}, {kRelayTitle}},
  };
  WizardTerminal t;
  ASSERT_TRUE(passPasswordScreen(t) && passDomainScreen(t) && passAliasScreen(t) &&
              passListenerScreen(t, kWebAdminTitle, kSmtpTitle) &&
              passListenerScreen(t, kSmtpTitle, kServicesTitle))
      << t.screen();
  std::vector<bool> current = {true, true, true};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.marks[0] << c.marks[1] << c.marks[2]);
    ASSERT_TRUE(t.waitFor(kServicesTitle)) << t.screen();
    for (int i = 0; i < 3; ++i) {
      if (current[i] != c.marks[i]) t.key("Space");
      if (i < 2) t.key("Down");
    }
    t.key("Up", 2);
    current = c.marks;
    t.keys({"Tab", "Enter"});
    for (std::size_t i = 0; i < c.forward.size(); ++i) {
      ASSERT_TRUE(t.waitFor(c.forward[i])) << c.forward[i] << "\n" << t.screen();
      if (i + 1 < c.forward.size()) t.keys({"Tab", "Tab", "Enter"});
    }
    // Back from relay, then from each service screen, to the services screen.
    for (std::size_t i = c.forward.size(); i-- > 0;) {
      ASSERT_TRUE(t.waitFor(c.forward[i])) << t.screen();
      if (c.forward[i] == kRelayTitle) {
        t.keys({"Tab", "Tab", "Enter"});
      } else {
        t.keys({"Tab", "Tab", "Tab", "Enter"});
      }
      ASSERT_TRUE(t.waitFor(i > 0 ? c.forward[i - 1] : kServicesTitle)) << t.screen();
    }
  }
  // Back from the services screen always leads to SMTP.
  t.keys({"Tab", "Tab", "Enter"});
  EXPECT_TRUE(t.waitFor(kSmtpTitle)) << t.screen();
}

// Back from every screen, from the sendmail screen to the password screen; what was
// typed is still there on the way.
TEST_F(WizardTest, BackFromEveryScreenLeadsToThePreviousOne) {
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {true, true, true}, {false, true})) << t.screen();
  struct Step {
    const char* from;
    int tabs;  // TABs from the first control to Back
    const char* to;
  };
  const Step steps[] = {
      {kSendmailTitle, 2, kRelayTitle}, {kRelayTitle, 2, kWebMailTitle},
      {kWebMailTitle, 3, kImapTitle},   {kImapTitle, 3, kPop3Title},
      {kPop3Title, 3, kServicesTitle},  {kServicesTitle, 2, kSmtpTitle},
      {kSmtpTitle, 3, kWebAdminTitle},  {kWebAdminTitle, 3, kAliasTitle},
      {kAliasTitle, 2, kDomainTitle},   {kDomainTitle, 5, kPasswordTitle},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.from);
    ASSERT_TRUE(t.waitFor(step.from)) << t.screen();
    if (step.from == kRelayTitle) {
      EXPECT_NE(t.screen().find("[x] 192.168.77.1/255.255.255.0"), std::string::npos);
    }
    if (step.from == kDomainTitle) {
      EXPECT_NE(t.screen().find("Postmaster account password:" + std::string(12, '*')),
                std::string::npos)
          << t.screen();
    }
    t.key("Tab", step.tabs);
    t.key("Enter");
    ASSERT_TRUE(t.waitFor(step.to)) << t.screen();
  }
  // Both password fields still hold what was typed, and Next leads on again.
  EXPECT_NE(t.screen().find("Password:" + std::string(12, '*')), std::string::npos) << t.screen();
  t.keys({"Tab", "Tab", "Enter"});
  EXPECT_TRUE(t.waitFor(kDomainTitle)) << t.screen();
}

// TAB moves through each screen's controls in its fixed order and comes back to the
// first; which control has the focus shows in what a key then does.
TEST_F(WizardTest, TabCyclesThroughTheControlsOfEachScreen) {
  WizardTerminal t;
  ASSERT_TRUE(t.waitFor(kPasswordTitle));
  // Password screen: four TABs come back to the password field, which takes the text.
  t.key("Tab", 4);
  t.type("abc");
  EXPECT_TRUE(t.waitFor("Password:***")) << t.screen();
  t.key("BSpace", 3);
  // Enter in the password field moves on like TAB; Enter in the validate field does not
  // press Next; the third Enter does.
  t.type(kAdminPassword);
  t.key("Enter");
  t.type(kAdminPassword);
  t.key("Enter");
  EXPECT_FALSE(t.waitFor(kDomainTitle, 500));
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(kDomainTitle)) << t.screen();

  // Domain screen: six TABs come back to the domain field.
  t.key("Tab", 6);
  t.type("x");
  t.key("Tab");
  EXPECT_TRUE(t.waitFor("Domain Location:/var/opt/zuvane/domains/localdomainx/")) << t.screen();
  // Enter on the groupware list toggles it and stays there; TAB then goes to Next.
  t.key("Tab");
  t.type(kPostmasterPassword);
  t.keys({"Tab", "Enter"});
  EXPECT_TRUE(t.waitFor("[ ] Enable Groupware (Sharing)")) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kAliasTitle)) << t.screen();

  // Alias screen: Enter toggles the list row; three TABs come back to the list.
  t.key("Enter");
  EXPECT_TRUE(t.waitFor("[ ] Redirect all mails")) << t.screen();
  t.key("Tab", 3);
  t.key("Space");
  EXPECT_TRUE(t.waitFor("[x] Redirect all mails")) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kWebAdminTitle)) << t.screen();

  // Listener screen: list, port field, OK, Back, list: four TABs, then Down moves the
  // selection to the loopback row.
  t.key("Tab", 4);
  t.key("Down");
  EXPECT_TRUE(t.waitFor("$ lo  : 127.0.0.1")) << t.screen();
  t.key("Up");
  t.keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kSmtpTitle)) << t.screen();
  t.keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kServicesTitle)) << t.screen();
  t.key("Tab", 3);
  t.key("Space");
  EXPECT_TRUE(t.waitFor("[ ] POP3")) << t.screen();
  t.keys({"Space", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kPop3Title)) << t.screen();
  for (const char* title : {kPop3Title, kImapTitle, kWebMailTitle}) {
    ASSERT_TRUE(t.waitFor(title));
    t.keys({"Tab", "Tab", "Enter"});
  }
  ASSERT_TRUE(t.waitFor(kRelayTitle)) << t.screen();
  t.key("Tab", 3);
  t.key("Space");
  EXPECT_TRUE(t.waitFor("[x] 127.0.0.1/255.0.0.0")) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kSendmailTitle)) << t.screen();

  // Sendmail screen: Yes, No, Back; two TABs reach Back, five TABs reach it again.
  t.key("Tab", 2);
  t.key("Enter");
  ASSERT_TRUE(t.waitFor(kRelayTitle)) << t.screen();
  t.keys({"Tab", "Enter"});
  ASSERT_TRUE(t.waitFor(kSendmailTitle)) << t.screen();
  t.key("Tab", 5);
  t.key("Enter");
  EXPECT_TRUE(t.waitFor(kRelayTitle)) << t.screen();
}

}  // namespace
}  // namespace zuv::test
