// What the wizard, as root, does to what others control: the server's pid file (another
// account's process is never signalled, nor the wizard itself), the administration port
// (a listener of another user gets no password), and every way out after it has started
// the server (the server is stopped and the wizard says the configuration is
// incomplete).
#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>

#include "WizardFixture.h"
#include "support/AccountProcess.h"
#include "support/PortImpostor.h"
#include "support/WizardWorld.h"

namespace zuv::test {
namespace {

const char* kAborted = "ZUVANE Configuration Wizard Aborted!";
const char* kEnlarge =
    "Please enlarge your window so it will have at least 72 columns and 20 lines!";
const char* kIncomplete =
    "The ZUVANE configuration is incomplete! Run zuvsetup again to complete it.";
const char* kNotStopped =
    "Could not set the admin password! The running Zuvane server did not stop!";
const char* kNoLogin =
    "Could not login to Zuvane server! Please make sure that the CLI port is not in use!";

std::string standInFile(const char* name) { return std::string(kStandInState) + "/" + name; }

// A process of root's that the server's account may not signal: it waits until killed.
std::unique_ptr<AccountProcess> rootProcess() {
  return std::make_unique<AccountProcess>(0, 0, [](int ready) {
    if (::write(ready, "1", 1) != 1) return;
    for (;;) ::pause();
  });
}

// Every stand-in that was started, by the pids its starts recorded.
std::vector<int> startedServers() {
  std::vector<int> pids;
  std::string starts = readFile(standInFile("starts"));
  for (std::size_t at = 0; at < starts.size();) {
    std::size_t end = starts.find('\n', at);
    if (end == std::string::npos) end = starts.size();
    pids.push_back(std::atoi(starts.substr(at, end - at).c_str()));
    at = end + 1;
  }
  return pids;
}

bool anyRunning(const std::vector<int>& pids) {
  for (int pid : pids) {
    if (processAlive(pid)) return true;
  }
  return false;
}

struct PidFileCase {
  const char* name;
  // What names the other process: the pid file before the run, or the started server.
  enum { kBeforeTheRun, kTheWizardItself, kTheStartedServer } named;
  bool interrupt;       // Ctrl-C while the wizard connects to the server
  const char* message;  // the error shown, none for the interrupt
};

void PrintTo(const PidFileCase& c, std::ostream* os) { *os << c.name; }

class PidFileTest : public WizardTest, public ::testing::WithParamInterface<PidFileCase> {};

// The pid file belongs to the server's account: the wizard signals the process it names
// only when the file's owner could signal it and it is not the wizard, or, once the wizard
// has started the server, only when it descends from that start; never another process
// of root's and never the wizard itself, whether it stops the old server, the server it
// started after a failed login, or the server on an interrupt. The step fails with its
// message instead.
TEST_P(PidFileTest, NamesAProcessThatIsNotTheServerAndNothingIsSignalled) {
  const PidFileCase& c = GetParam();
  std::unique_ptr<AccountProcess> other = rootProcess();
  ASSERT_TRUE(other->ready());
  if (c.named == PidFileCase::kBeforeTheRun) {
    // Written by the server's account, which may not signal a process of root's.
    ASSERT_TRUE(writeFile(kServerPidFile, std::to_string(other->pid()) + "\n"));
    ASSERT_EQ(::chown(kServerPidFile, zuvaneUid(), zuvaneGid()), 0);
  } else if (c.named == PidFileCase::kTheStartedServer) {
    ASSERT_TRUE(writeFile(standInFile("pidfile-pid"), std::to_string(other->pid()) + "\n"));
  }
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  int wizard = t.wizardPid();
  ASSERT_GT(wizard, 1);
  if (c.named == PidFileCase::kTheWizardItself) {
    ASSERT_TRUE(writeFile(kServerPidFile, std::to_string(wizard) + "\n"));
  }
  t.key("Enter");
  if (c.interrupt) {
    ASSERT_TRUE(t.waitFor("--> connecting to CLI ...")) << t.screen();
    t.key("C-c");
    EXPECT_EQ(t.waitForExit(), 1) << t.screen();
    EXPECT_NE(t.screen().find(kAborted), std::string::npos) << t.screen();
  } else {
    ASSERT_TRUE(t.waitFor("Error!")) << t.screen();
    EXPECT_TRUE(showsFlowing(t.screen(), c.message)) << t.screen();
    t.key("Enter");
    EXPECT_EQ(t.waitForExit(), 1) << t.screen();
    EXPECT_EQ(t.screen().find("Your first installation steps"), std::string::npos);
  }
  ::usleep(200 * 1000);
  EXPECT_TRUE(other->running()) << "the process of root's was signalled";
  stopStandIn(100);
}

const PidFileCase kPidFileCases[] = {
    {"RootProcessNamedBeforeTheRun", PidFileCase::kBeforeTheRun, false, kNotStopped},
    {"TheWizardItself", PidFileCase::kTheWizardItself, false, kNotStopped},
    {"RootProcessNamedByTheStartedServer", PidFileCase::kTheStartedServer, false, kNoLogin},
    {"InterruptWhileTheStartedServerNamesARootProcess", PidFileCase::kTheStartedServer, true,
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Named, PidFileTest, ::testing::ValuesIn(kPidFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A local user listens on the administration port before the wizard starts the server,
// and the server keeps running when its own listen fails: the wizard starts nothing while
// the port is taken, says so and ends, and the listener never gets a byte.
TEST_F(WizardTest, ListenerOfAnotherUserOnTheCliPortGetsNoPassword) {
  ASSERT_TRUE(writeFile(standInFile("listen-fail-stays"), ""));
  PortImpostor impostor(7000, 65534, 65534);
  ASSERT_TRUE(impostor.listening());
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  bool failed = t.waitFor("Error!");
  EXPECT_TRUE(failed) << t.screen();
  if (failed) {
    EXPECT_TRUE(showsFlowing(t.screen(), "Could not set the admin password! The CLI port is in "
                                         "use by another program!"))
        << t.screen();
    t.key("Enter");
    EXPECT_EQ(t.waitForExit(), 1) << t.screen();
  }
  EXPECT_EQ(t.screen().find("Your first installation steps"), std::string::npos) << t.screen();
  std::string heard = impostor.heard();
  EXPECT_EQ(heard.find(kAdminPassword), std::string::npos) << heard;
  EXPECT_EQ(heard.find(kPostmasterPassword), std::string::npos) << heard;
  EXPECT_EQ(heard, "");
  EXPECT_EQ(readFile(standInFile("starts")), "") << "no server was started";
}

// Every way out of the wizard once the apply step has started the server, other than the
// summary, stops that server and ends with status 1 and a line that says the
// configuration is incomplete; before the apply step a signal ends the wizard as the
// interrupt key does.
struct WayOutCase {
  const char* name;
  enum { kOnAScreen, kConnecting, kCommandWaits, kClosingButton } stage;
  enum { kShrink, kInterruptKey, kTerminate, kHangUp } way;
};

void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }

class WayOutTest : public WizardTest, public ::testing::WithParamInterface<WayOutCase> {};

TEST_P(WayOutTest, StopsTheServerAndSaysTheConfigurationIsIncomplete) {
  const WayOutCase& c = GetParam();
  if (c.stage == WayOutCase::kCommandWaits) {
    // The server never answers the command that sets the WebAdmin listener.
    ASSERT_TRUE(writeFile(standInFile("mute"), "config webadmin\n"));
  }
  WizardTerminal t;
  if (c.stage == WayOutCase::kOnAScreen) {
    ASSERT_TRUE(passPasswordScreen(t)) << t.screen();
  } else {
    ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
    t.key("Enter");
    const char* shown = c.stage == WayOutCase::kConnecting ? "--> connecting to CLI ..."
                        : c.stage == WayOutCase::kCommandWaits
                            ? "--> configuring WebAdmin ..."
                            : "--> configuring ZUVANE sendmail ... DONE";
    ASSERT_TRUE(t.waitFor(shown)) << t.screen();
  }
  std::vector<int> servers = startedServers();
  EXPECT_EQ(servers.empty(), c.stage == WayOutCase::kOnAScreen);
  int wizard = t.wizardPid();
  switch (c.way) {
    case WayOutCase::kShrink:
      t.resize(71, 24);
      break;
    case WayOutCase::kInterruptKey:
      t.key("C-c");
      break;
    case WayOutCase::kTerminate:
      ::kill(wizard, SIGTERM);
      break;
    case WayOutCase::kHangUp:
      ::kill(wizard, SIGHUP);
      break;
  }
  EXPECT_EQ(t.waitForExit(), 1) << t.screen();
  std::string shown = t.screen(true);
  EXPECT_NE(shown.find(c.way == WayOutCase::kShrink ? kEnlarge : kAborted), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("Your first installation steps"), std::string::npos) << shown;
  if (c.stage == WayOutCase::kOnAScreen) {
    EXPECT_EQ(shown.find(kIncomplete), std::string::npos) << shown;
  } else {
    EXPECT_NE(shown.find(kIncomplete), std::string::npos) << shown;
    for (int i = 0; i < 200 && anyRunning(servers); ++i) ::usleep(20 * 1000);
    EXPECT_FALSE(anyRunning(servers)) << "the server the wizard started still runs";
  }
}

const WayOutCase kWaysOut[] = {
    {"TerminateOnAScreen", WayOutCase::kOnAScreen, WayOutCase::kTerminate},
    {"HangUpOnAScreen", WayOutCase::kOnAScreen, WayOutCase::kHangUp},
    {"ShrinkWhileConnecting", WayOutCase::kConnecting, WayOutCase::kShrink},
    {"ShrinkAtTheClosingButton", WayOutCase::kClosingButton, WayOutCase::kShrink},
    {"InterruptKeyAtTheClosingButton", WayOutCase::kClosingButton, WayOutCase::kInterruptKey},
    {"InterruptKeyWhileACommandWaits", WayOutCase::kCommandWaits, WayOutCase::kInterruptKey},
    {"TerminateAtTheClosingButton", WayOutCase::kClosingButton, WayOutCase::kTerminate},
    {"TerminateWhileACommandWaits", WayOutCase::kCommandWaits, WayOutCase::kTerminate},
    {"HangUpAtTheClosingButton", WayOutCase::kClosingButton, WayOutCase::kHangUp},
    {"HangUpWhileACommandWaits", WayOutCase::kCommandWaits, WayOutCase::kHangUp},
};

INSTANTIATE_TEST_SUITE_P(Ways, WayOutTest, ::testing::ValuesIn(kWaysOut),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv::test
