// How the wizard ends: terminal too small (at start or after a shrink), not run by the
// superuser, the Exit button, the interrupt key; and how a resize re-centres.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "WizardFixture.h"
#include "support/WizardWorld.h"

namespace zuv::test {
namespace {

const char* kEnlarge =
    "Please enlarge your window so it will have at least 72 columns and 20 lines!";
const char* kAborted = "ZUVANE Configuration Wizard Aborted!";

long countOf(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

TEST_F(WizardTest, TerminalBelow72By20EndsWithTheEnlargeText) {
  struct Case {
    int columns;
    int rows;
    bool starts;
  };
  const Case cases[] = {{72, 20, true}, {71, 20, false}, {72, 19, false}, {71, 19, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    WizardTerminal t({c.columns, c.rows});
    if (c.starts) {
      ASSERT_TRUE(t.waitFor(kPasswordTitle)) << t.screen();
      EXPECT_NE(t.screen().find("Use TAB key"), std::string::npos);
    } else {
      EXPECT_EQ(t.waitForExit(), 0) << t.screen();
      EXPECT_NE(t.screen(true).find(kEnlarge), std::string::npos) << t.screen();
    }
  }
}

TEST_F(WizardTest, ShrinkingTheTerminalWhileShownEndsWithTheEnlargeText) {
  struct Case {
    int columns;
    int rows;
    bool inMessageBox;
  };
  const Case cases[] = {{71, 24, false}, {80, 19, false}, {71, 24, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " box " << c.inMessageBox);
    WizardTerminal t;
    ASSERT_TRUE(t.waitFor(kPasswordTitle));
    if (c.inMessageBox) {
      t.keys({"Tab", "Tab", "Enter"});
      ASSERT_TRUE(t.waitFor("A blank password is not allowed!"));
    }
    t.resize(c.columns, c.rows);
    EXPECT_EQ(t.waitForExit(), 0) << t.screen();
    EXPECT_NE(t.screen(true).find(kEnlarge), std::string::npos) << t.screen();
  }
}

TEST_F(WizardTest, UserWhoIsNotTheSuperuserGetsTheMessageAndStatusOne) {
  WizardTerminal t({80, 24, 65534, 65534});
  ASSERT_TRUE(t.waitFor("You MUST be a superuser to run this program!")) << t.screen();
  EXPECT_EQ(t.screen().find(kPasswordTitle), std::string::npos);
  t.key("Enter");
  EXPECT_EQ(t.waitForExit(), 1) << t.screen();
  EXPECT_EQ(readFile(std::string(kStandInState) + "/starts"), "") << "no server touched";
}

TEST_F(WizardTest, ExitButtonAbortsWithStatusZero) {
  WizardTerminal t;
  ASSERT_TRUE(t.waitFor(kPasswordTitle));
  t.key("Tab", 3);
  t.key("Enter");
  EXPECT_EQ(t.waitForExit(), 0) << t.screen();
  EXPECT_NE(t.screen().find(kAborted), std::string::npos) << t.screen();
}

TEST_F(WizardTest, InterruptOnAScreenOrDialogAbortsWithStatusOne) {
  struct Case {
    const char* name;
    // Brings the wizard to the place where the interrupt key is pressed.
    bool (*prepare)(WizardTerminal&);
    bool serverKnown;
  };
  const Case cases[] = {
      {"password screen", [](WizardTerminal& t) { return t.waitFor(kPasswordTitle); }, false},
      {"message box",
       [](WizardTerminal& t) {
         t.waitFor(kPasswordTitle);
         t.keys({"Tab", "Tab", "Enter"});
         return t.waitFor("A blank password is not allowed!");
       },
       false},
      {"yes/no box",
       [](WizardTerminal& t) {
         if (!passPasswordScreen(t) || !passDomainScreen(t) || !passAliasScreen(t)) return false;
         t.keys({"Down", "Tab", "Tab", "Enter"});
         return t.waitFor("WARNING!");
       },
       false},
      {"message box after a failed step",
       [](WizardTerminal& t) {
         setStandInFailures({"config smtp-incoming"});
         if (!walkToSendmail(t, {false, false, false}, {false, false})) return false;
         t.key("Enter");
         return t.waitFor("Could not configure SMTP!");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WizardTerminal t;
    ASSERT_TRUE(c.prepare(t)) << t.screen();
    int server = standInPid();
    EXPECT_EQ(server != 0, c.serverKnown);
    t.key("C-c");
    EXPECT_EQ(t.waitForExit(), 1) << t.screen();
    EXPECT_NE(t.screen().find(kAborted), std::string::npos) << t.screen();
    if (server != 0) {
      for (int i = 0; i < 200 && processAlive(server); ++i) usleep(20000);
      EXPECT_FALSE(processAlive(server)) << "the known server was stopped";
    }
  }
}

// While the wizard waits for the mail server, the first interrupt ends it: the server
// that the wizard started is stopped, the terminal is given back, status 1.
TEST_F(WizardTest, FirstInterruptWhileWaitingForTheServerEndsTheWizard) {
  struct Case {
    const char* name;
    const char* waiting;  // the progress line shown while the wizard waits
    bool stubbornOldServer;
  };
  const Case cases[] = {
      {"a server that never answers the password", "--> connecting to CLI ...", false},
      {"an old server that ignores SIGTERM", "--> setting admin password ...", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetWizardWorld();
    int stubborn = 0;
    if (c.stubbornOldServer) {
      ASSERT_TRUE(writeFile(std::string(kStandInState) + "/ignore-sigterm", ""));
      ASSERT_EQ(runProgram({kServerProgram}), 0);
      stubborn = standInPid();
      ASSERT_NE(stubborn, 0);
    } else {
      ASSERT_TRUE(
          writeFile(std::string(kStandInState) + "/mute", std::string(kAdminPassword) + "\n"));
    }
    WizardTerminal t;
    ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
    t.key("Enter");
    ASSERT_TRUE(t.waitFor(c.waiting)) << t.screen();
    int server = 0;
    if (!c.stubbornOldServer) {
      // The password has reached the server, which will never answer it.
      for (int i = 0; i < 500 && countOf(standInCommands(), kAdminPassword) == 0; ++i)
        usleep(20000);
      ASSERT_EQ(countOf(standInCommands(), kAdminPassword), 1);
      server = standInPid();
      ASSERT_NE(server, 0);
    }
    auto pressed = std::chrono::steady_clock::now();
    t.key("C-c");
    // One interrupt ends the wizard: the bound is generous, and a wizard that waited for
    // a second one would never end.
    EXPECT_EQ(t.waitForExit(3000), 1) << t.screen();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pressed);
    RecordProperty(c.stubbornOldServer ? "stop_wait_abort_ms" : "reply_wait_abort_ms",
                   static_cast<int>(took.count()));
    std::string shown = t.screen();
    EXPECT_NE(shown.find(kAborted), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Operations pending"), std::string::npos) << "the normal screen is back\n"
                                                                   << shown;
    if (server != 0) {
      for (int i = 0; i < 200 && processAlive(server); ++i) usleep(20000);
      EXPECT_FALSE(processAlive(server)) << "the server the wizard started was stopped";
    }
    if (stubborn != 0) ::kill(stubborn, SIGKILL);
    stopStandIn(100);
  }
}

// Once the wizard has started the server, a way out that used to end it on the spot ends
// it as the interrupt key does: the quit key while it waits for the server's reply to the
// password, and the end of the pipe its output goes through while it waits on the closing
// button (a resize makes it write). The server is stopped, the terminal gets its modes
// back, status 1, and no core file can be written.
TEST_F(WizardTest, QuitKeyAndABrokenOutputPipeEndTheWizardAsAnAbortDoes) {
  for (bool quitKey : {true, false}) {
    SCOPED_TRACE(quitKey ? "quit key" : "output pipe");
    resetWizardWorld();
    if (quitKey) {
      ASSERT_TRUE(
          writeFile(std::string(kStandInState) + "/mute", std::string(kAdminPassword) + "\n"));
    }
    WizardTerminalOptions options;
    options.outputThroughPipe = !quitKey;
    options.showEcho = true;
    WizardTerminal t(options);
    ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
    int wizard = t.wizardPid();
    t.key("Enter");
    if (quitKey) {
      ASSERT_TRUE(t.waitFor("--> connecting to CLI ...")) << t.screen();
      for (int i = 0; i < 500 && countOf(standInCommands(), kAdminPassword) == 0; ++i)
        usleep(20000);
    } else {
      ASSERT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE")) << t.screen();
    }
    int server = standInPid();
    ASSERT_NE(server, 0);
    std::string limits = readFile("/proc/" + std::to_string(wizard) + "/limits");
    EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos)
        << limits;
    if (quitKey) {
      t.key("C-\\");
    } else {
      ASSERT_GT(t.readerPid(), 1);
      ::kill(t.readerPid(), SIGKILL);
      t.resize(78, 24);
    }
    EXPECT_EQ(t.waitForExit(), 1) << t.screen();
    std::string shown = t.screen(true);
    if (quitKey) {
      EXPECT_NE(shown.find(kAborted), std::string::npos) << shown;
      EXPECT_NE(shown.find("The ZUVANE configuration is incomplete!"), std::string::npos) << shown;
    }
    EXPECT_NE(shown.find("TERMINAL-ECHO=echo"), std::string::npos) << shown;
    for (int i = 0; i < 200 && processAlive(server); ++i) usleep(20000);
    EXPECT_FALSE(processAlive(server)) << "the server the wizard started was stopped";
    EXPECT_EQ(runProgram({"sh", "-c", "ls " + std::string(kWorkDir) + " | grep -q core"}), 1)
        << "a core file was written";
    stopStandIn(100);
  }
}

// With standard input at its end (no terminal) the wizard does not wait for keys that
// never come: it ends as an abort does, at once, without spending the processor.
TEST_F(WizardTest, EndOfInputEndsTheWizardAsAnAbortDoes) {
  WizardTerminalOptions options;
  options.input = "/dev/null";
  WizardTerminal t(options);
  EXPECT_EQ(t.waitForExit(5000), 1) << t.screen();
  EXPECT_NE(t.screen(true).find(kAborted), std::string::npos) << t.screen(true);
}

// The top-left corner of the box whose top border is `width` columns wide.
std::pair<int, int> cornerOf(const WizardTerminal& t, int width) {
  return t.find("l" + std::string(static_cast<std::size_t>(width - 2), 'q') + "k");
}

TEST_F(WizardTest, ResizeRecentresTheScreenAndTheOpenBox) {
  WizardTerminal t;
  ASSERT_TRUE(t.waitFor(kPasswordTitle));
  EXPECT_EQ(cornerOf(t, 45), std::make_pair((24 - 13) / 2, (80 - 45) / 2));
  t.resize(100, 30);
  ASSERT_TRUE(t.waitFor("----------------------------------------------------------------------"
                        "------------------------------"))
      << t.screen();
  for (int i = 0; i < 200 && cornerOf(t, 45) != std::make_pair((30 - 13) / 2, (100 - 45) / 2);
       ++i) {
    usleep(20000);
  }
  EXPECT_EQ(cornerOf(t, 45), std::make_pair((30 - 13) / 2, (100 - 45) / 2)) << t.screen();
  EXPECT_EQ(t.find("Use TAB key").first, 29) << "the help line moves to the new last row\n"
                                             << t.screen();

  // The message box ("Passwords do not match!" is 23 characters: 25 wide, 11 high).
  t.type("a");
  t.keys({"Tab", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor("Passwords do not match!"));
  EXPECT_EQ(cornerOf(t, 25), std::make_pair((30 - 11) / 2, (100 - 25) / 2)) << t.screen();
  t.resize(90, 26);
  for (int i = 0; i < 200 && cornerOf(t, 25) != std::make_pair((26 - 11) / 2, (90 - 25) / 2); ++i) {
    usleep(20000);
  }
  EXPECT_EQ(cornerOf(t, 25), std::make_pair((26 - 11) / 2, (90 - 25) / 2)) << t.screen();
  // The box still waits, without spending processor time.
  int pid = t.wizardPid();
  long before = processorTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long used = processorTicks(pid) - before;
  EXPECT_LE(used, 20) << "clock ticks in 2 s of waiting";
  t.key("Enter");
  ASSERT_TRUE(t.waitForGone("Passwords do not match!")) << t.screen();
  EXPECT_EQ(cornerOf(t, 45), std::make_pair((26 - 13) / 2, (90 - 45) / 2)) << t.screen();

  // The Yes/No box, 62 wide.
  t.key("BSpace");
  ASSERT_TRUE(passPasswordScreen(t) && passDomainScreen(t) && passAliasScreen(t));
  t.keys({"Down", "Tab", "Tab", "Enter"});
  ASSERT_TRUE(t.waitFor("WARNING!"));
  t.resize(110, 32);
  for (int i = 0; i < 200 && cornerOf(t, 62).second != (110 - 62) / 2; ++i) usleep(20000);
  EXPECT_EQ(cornerOf(t, 62).second, (110 - 62) / 2) << t.screen();
  t.keys({"Tab", "Enter"});
  EXPECT_TRUE(t.waitFor(kSmtpTitle)) << t.screen();
}

}  // namespace
}  // namespace zuv::test
