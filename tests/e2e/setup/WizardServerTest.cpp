// How the wizard knows the mail server: on the pid file's word for the server that runs
// before it (whatever program that server runs: the compiled stand-in or an interpreter
// that a launcher script started), and by descent from its own start for the server it
// starts. Another process of the server's account is never taken for that server, and
// what the server's account puts at the pid file's path is never opened through.
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WizardFixture.h"
#include "support/AccountProcess.h"
#include "support/WatchedDevice.h"
#include "support/WizardWorld.h"

namespace zuv::test {
namespace {

const char* kAborted = "ZUVANE Configuration Wizard Aborted!";
const char* kIncomplete =
    "The ZUVANE configuration is incomplete! Run zuvsetup again to complete it.";
const char* kNotStopped = "The Zuvane server that the wizard started could not be stopped!";
const char* kNoLogin =
    "Could not login to Zuvane server! Please make sure that the CLI port is not in use!";

std::string standInFile(const char* name) { return std::string(kStandInState) + "/" + name; }

// Waits up to `timeoutMs` for `done`.
template <typename Done>
bool waitUntil(int timeoutMs, Done done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The running servers of the interpreted stand-in (not its "-A" runs), by scanning /proc.
std::vector<int> runningInterpretedServers() {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    std::string command = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (pid > 1 && isStandIn(pid) &&
        command.find(std::string("--foreground") + '\0') != std::string::npos &&
        processAlive(pid)) {
      found.push_back(pid);
    }
  }
  ::closedir(proc);
  return found;
}

class ServerShapeTest : public WizardTest, public ::testing::WithParamInterface<StandInKind> {};

// The main path against both shapes of server: a run that meets a running server stops
// it, sets the password, logs in, configures the server and finishes with it stopped.
TEST_P(ServerShapeTest, RunStopsTheRunningServerLogsInAndFinishes) {
  ASSERT_EQ(installStandIn(GetParam()), "");
  ASSERT_EQ(runProgram({kServerProgram}), 0);
  int old = 0;
  ASSERT_TRUE(waitUntil(10000, [&] { return (old = standInPid()) != 0; }));
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE", 60000)) << t.screen();
  EXPECT_FALSE(processAlive(old)) << "the server that ran before was stopped";
  EXPECT_EQ(readFile(standInFile("admin-password")), kAdminPassword);
  int started = standInPid();
  EXPECT_NE(started, 0);
  EXPECT_NE(started, old);
  t.key("Enter");
  EXPECT_EQ(t.waitForExit(), 0) << t.screen();
  EXPECT_TRUE(showsFlowing(t.screen(true), "Your first installation steps are now completed. "
                                           "You have created the domain named 'localdomain'"))
      << t.screen(true);
  ExpectedRun run;
  run.services[0] = run.services[1] = run.services[2] = false;
  run.relay = false;
  EXPECT_EQ(standInCommands(), expectedCommands(run));
  EXPECT_TRUE(waitUntil(5000, [&] { return !processAlive(started); }))
      << "the server the wizard started is left running";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ServerShapeTest,
                         ::testing::Values(StandInKind::kCompiled, StandInKind::kInterpreted),
                         [](const auto& info) {
                           return std::string(info.param == StandInKind::kCompiled ? "Compiled"
                                                                                   : "Interpreted");
                         });

// Gives the server's run folder to the server's account for one test, as an installation
// may have it, so that the account can write the pid file.
struct RunFolderOfTheAccount {
  RunFolderOfTheAccount() {
    EXPECT_EQ(::chown("/var/opt/zuvane/run", zuvaneUid(), zuvaneGid()), 0);
  }
  ~RunFolderOfTheAccount() { EXPECT_EQ(::chown("/var/opt/zuvane/run", 0, 0), 0); }
};

// The server's account takes the administration port (bound, not listening), so that the
// server the wizard starts cannot listen and ends; then it starts the server program of
// its own, which listens there and names itself in the pid file. It runs the server
// program, but it does not descend from the wizard's start: it gets no password, and the
// wizard ends with the failed login's message and status 1.
TEST_F(WizardTest, ProcessOfTheServersAccountNamedByThePidFileGetsNoPassword) {
  // A port that no earlier connection of this process left in TIME_WAIT, which a bind
  // without SO_REUSEADDR would not take.
  constexpr int kPort = 7101;
  ASSERT_TRUE(writeFile(kServerConfig, standInConfig("( smtpIncoming webadmin )", kPort)));
  RunFolderOfTheAccount runFolder;
  const std::string state = "/tmp/zuvworld/impostor";
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(::chown(state.c_str(), zuvaneUid(), zuvaneGid()), 0);
  // It takes any password it is given: the one the wizard sets, say.
  ASSERT_TRUE(writeFile(state + "/admin-password", kAdminPassword));
  ASSERT_EQ(::chown((state + "/admin-password").c_str(), zuvaneUid(), zuvaneGid()), 0);
  const std::string failedStart = standInFile("errors");
  AccountProcess account(zuvaneUid(), zuvaneGid(), [&](int ready) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    if (::write(ready, "1", 1) != 1) return;
    // Once the wizard's server has given up on the port, the account's own takes it.
    for (int i = 0; i < 6000 && ::access(failedStart.c_str(), F_OK) != 0; ++i) ::usleep(5000);
    ::close(fd);
    ::setenv("ZUVANE_STANDIN_STATE", state.c_str(), 1);
    ::execl(kServerProgram, kServerProgram, static_cast<char*>(nullptr));
  });
  ASSERT_TRUE(account.ready());
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  bool failed = t.waitFor("Error!", 30000);
  std::string impostor = readFile(state + "/starts");
  ASSERT_NE(impostor, "") << "the account's server did not start\n" << t.screen();
  EXPECT_TRUE(failed) << t.screen();
  EXPECT_TRUE(showsFlowing(t.screen(), kNoLogin)) << t.screen();
  t.key("Enter");
  EXPECT_EQ(t.waitForExit(), 1) << t.screen();
  EXPECT_EQ(t.screen().find("Your first installation steps"), std::string::npos) << t.screen();
  std::string heard = readFile(state + "/commands.log");
  EXPECT_EQ(heard.find(kAdminPassword), std::string::npos) << heard;
  EXPECT_EQ(heard.find(kPostmasterPassword), std::string::npos) << heard;
  EXPECT_EQ(heard, "");
  EXPECT_TRUE(processAlive(std::atoi(impostor.c_str()))) << "the account's process was signalled";
}

// The pid file's place holds a link to a device, put there by the server's account. The
// wizard, as root, never opens the device; it is no pid file, and the run goes on.
TEST_F(WizardTest, PidFileThatIsALinkToADeviceIsNeverOpened) {
  WatchedDevice device("/tmp/zuvworld/pidfile-device");
  ASSERT_EQ(device.error(), "");
  ASSERT_EQ(::symlink("/tmp/zuvworld/pidfile-device", kServerPidFile), 0);
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  EXPECT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE", 30000)) << t.screen();
  t.key("Enter");
  EXPECT_EQ(t.waitForExit(), 0) << t.screen();
  EXPECT_FALSE(device.opened());
}

// Ctrl-C or SIGTERM just after the server's start, before the server has written its pid
// file: what the start left running is stopped all the same, and the wizard says that the
// configuration is incomplete.
class SignalAtTheStartTest : public WizardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SignalAtTheStartTest, StopsWhatTheStartLeftRunning) {
  const bool interruptKey = GetParam();
  // A launcher that returns at once: the server is an interpreter still starting up.
  ASSERT_EQ(installStandIn(StandInKind::kInterpreted), "");
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  int wizard = t.wizardPid();
  ASSERT_GT(wizard, 1);
  t.key("Enter");
  std::vector<int> servers;
  ASSERT_TRUE(waitUntil(30000, [&] { return !(servers = runningInterpretedServers()).empty(); }))
      << t.screen();
  if (interruptKey) {
    t.key("C-c");
  } else {
    ::kill(wizard, SIGTERM);
  }
  EXPECT_EQ(t.waitForExit(), 1) << t.screen();
  std::string shown = t.screen(true);
  EXPECT_NE(shown.find(kAborted), std::string::npos) << shown;
  EXPECT_NE(shown.find(kIncomplete), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kNotStopped), std::string::npos) << shown;
  EXPECT_TRUE(waitUntil(5000, [&] { return runningInterpretedServers().empty(); }))
      << "the server the wizard started still runs";
}

// The server the wizard started ignores the stop: the wizard waits for it (10 s) and then
// says that it could not be stopped, instead of taking the signal sent for its end.
TEST_F(WizardTest, StartedServerThatDoesNotStopIsReported) {
  ASSERT_TRUE(writeFile(standInFile("ignore-sigterm"), ""));
  WizardTerminal t;
  ASSERT_TRUE(walkToSendmail(t, {false, false, false}, {false, false})) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.waitFor("--> configuring ZUVANE sendmail ... DONE")) << t.screen();
  int server = standInPid();
  ASSERT_NE(server, 0);
  t.key("C-c");
  EXPECT_EQ(t.waitForExit(30000), 1) << t.screen();
  std::string shown = t.screen(true);
  EXPECT_NE(shown.find(kIncomplete), std::string::npos) << shown;
  EXPECT_NE(shown.find(kNotStopped), std::string::npos) << shown;
  EXPECT_TRUE(processAlive(server));
  ::kill(server, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Ways, SignalAtTheStartTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "InterruptKey" : "Terminate");
                         });

}  // namespace
}  // namespace zuv::test
