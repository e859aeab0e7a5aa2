// Server control against the stand-in (pid file, stop and wait, "-A", start) and the
// configuration edit that turns the administration interface on.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SetupTestUtil.h"
#include "setup/ops/AdminClient.h"
#include "setup/ops/RelayScript.h"
#include "setup/ops/ScratchFile.h"
#include "setup/ops/ServerControl.h"
#include "setup/ops/zuv_help.h"
#include "support/AccountProcess.h"
#include "support/WatchedDevice.h"
#include "support/WizardWorld.h"

using namespace zuv::test;

namespace {

// State folder written by the program these tests run. It holds admin-password and starts (one pid
// per line, one line per start). It also holds the control files ignore-sigterm and admin-exit
// that the tests create.
const std::string kState = kStandInState;

class ServerControl : public ::testing::Test {
 protected:
  // initOsPaths sets currentOs and the path table. The globals a test may change are put back: no
  // server pid, no cli address, and the 30 second stop bound.
  void SetUp() override {
    ASSERT_EQ(initOsPaths(), 0);
    serverPid = 0;
    cliHost[0] = '\0';
    cliPort = 0;
    serverStopWaitSeconds = 30;
    // Each test starts as a wizard that has started no server yet.
    wizardStartedServer = 0;
  }
  // Stops any server a test left running, so the next test starts without one.
  void TearDown() override { stopStandIn(); }
};

// atoi gives 0 for text without a leading number.
int pidInFile() { return std::atoi(readFile(kServerPidFile).c_str()); }

// pid > 1 keeps 0, 1 and negative numbers from counting as a running server.
bool alive(int pid) { return pid > 1 && processRunning(pid); }

// Names in the working directory that start with "temp.cfg".
std::vector<std::string> scratchLeftovers() {
  // Used to check that the configuration edit leaves no scratch file in the working directory.
  std::vector<std::string> names;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "temp.cfg", 8) == 0) names.push_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

namespace {

// A process of root's that the server's account may not signal: it waits until killed.
std::unique_ptr<AccountProcess> rootProcess() {
  // The process runs with user and group 0. It writes one byte to the ready descriptor and then
  // pauses until killed; if that write fails it ends at once.
  return std::make_unique<AccountProcess>(0, 0, [](int ready) {
    if (::write(ready, "1", 1) != 1) return;
    for (;;) ::pause();
  });
}

}  // namespace

TEST_F(ServerControl, PidFileGivesItsLeadingNumber) {
  // Only the leading number counts. Blanks and tabs before it and a sign are accepted, and
  // trailing text is ignored. "\n99\n" gives 0, so a line feed before the digits ends the read.
  struct Case {
    const char* content;
    int pid;
  } cases[] = {{"1234\n", 1234}, {"  42abc\n", 42}, {"+7", 7},     {"-5\n", -5},
               {"abc\n", 0},     {"", 0},           {"\n99\n", 0}, {"\t 31337 \n", 31337}};
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFile(kServerPidFile, c.content));
    // serverPid is set to 555 before each read, so equality afterwards shows that readServerPid
    // stored what it returned.
    serverPid = 555;
    EXPECT_EQ(readServerPid(), c.pid) << "'" << c.content << "'";
    EXPECT_EQ(serverPid, c.pid);
  }
  ::unlink(kServerPidFile);
  serverPid = 555;
  // Without a pid file the result is -1 and serverPid keeps its old value.
  EXPECT_EQ(readServerPid(), -1);  // no pid file
  EXPECT_EQ(serverPid, 555);
  // A FIFO or a folder in the pid file's place is no pid file; the FIFO is not waited on.
  setuptest::HangGuard guard;
  for (setuptest::Planted what : {setuptest::Planted::kFifo, setuptest::Planted::kDirectory}) {
    setuptest::plant(what, kServerPidFile);
    EXPECT_EQ(readServerPid(), -1) << setuptest::nameOf(what);
    EXPECT_EQ(serverPid, 555);
    setuptest::unplant(kServerPidFile);
  }
}

TEST_F(ServerControl, StopSignalsOnlyAPidAboveOne) {
  // kill with pid 0 or a negative pid signals a process group, and pid 1 is init. None of these
  // may be signalled, and each gives 0.
  for (int pid : {0, 1, -4}) {
    serverPid = pid;
    EXPECT_EQ(stopServer(), 0) << pid;
  }
  // A child of this test named by a pid file of root's: whatever its program, root may
  // signal it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child waits in pause until a signal ends it.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_TRUE(writeFile(kServerPidFile, std::to_string(child) + "\n"));
  ASSERT_EQ(readServerPid(), child);
  EXPECT_EQ(stopServer(), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child ended by SIGTERM, the signal stopServer sends.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The same pid again: the process is gone, which counts as stopped.
  EXPECT_EQ(stopServer(), 0);
}

// The pid file belongs to the server's account. A number there that names a process of
// root's, which that account may not signal, is never signalled, neither by the stop
// before the password is set nor by a stop at the end or on an abort: the step fails with
// its reason and the log says why.
TEST_F(ServerControl, PidFileNamingAnotherProcessIsNeverSignalled) {
  setuptest::SystemLog log;
  std::unique_ptr<AccountProcess> other = rootProcess();
  // ready() is checked before the pid is written, so the pid file names the process that is
  // already waiting.
  ASSERT_TRUE(other->ready());
  const std::string pid = std::to_string(other->pid());
  const std::string refused = "<11>WIZARD: Not stopping process " + pid + " named by " +
                              kServerPidFile + ": it runs as user 0 (saved 0), which user " +
                              std::to_string(zuvaneUid()) +
                              ", the owner of the pid file, may not signal";
  ASSERT_TRUE(writeFile(kServerPidFile, pid + "\n"));
  // The pid file is handed to the server's account, so its owner is that account rather than root.
  ASSERT_EQ(::chown(kServerPidFile, zuvaneUid(), zuvaneGid()), 0);
  PasswordStepFailure why = PasswordStepFailure::kNone;
  // The password step stops the old server first. The refusal ends the step with kOldServerRunning
  // before the password, the configuration or a start is touched.
  EXPECT_EQ(setAdminPassword("never-set", &why), 1);
  EXPECT_EQ(why, PasswordStepFailure::kOldServerRunning);
  EXPECT_EQ(readFile(kState + "/admin-password"), "") << "nothing was changed";
  EXPECT_EQ(readFile(kState + "/starts"), "");
  serverPid = other->pid();
  EXPECT_EQ(stopServer(), 1);
  ::usleep(100 * 1000);
  EXPECT_TRUE(other->running()) << "the process of root's was signalled";
  // Two refusals: one from the password step's stop and one from the direct stopServer call.
  EXPECT_EQ(log.entries(), (std::vector<std::string>{refused, refused}));
}

// The wizard's own pid in the pid file: the wizard does not stop itself (a child process
// plays the wizard, so that a wizard that would stop itself ends only that child).
// Who may be stopped on the pid file's word is who the file's owner could signal itself:
// a process whose real or saved user id is the owner's, or any process when the file is
// root's; never an ancestor of the wizard. What the process runs does not count.
TEST_F(ServerControl, PidFileOwnerDecidesWhichProcessIsStopped) {
  struct Case {
    const char* name;
    unsigned owner;  // of the pid file
    unsigned real;   // user ids of the process named
    unsigned saved;
    bool ancestor;  // the pid file names the wizard's parent instead
    bool stopped;
  } cases[] = {
      {"the account's own process", zuvaneUid(), zuvaneUid(), zuvaneUid(), false, true},
      {"root's process with the account as saved user", zuvaneUid(), 0, zuvaneUid(), false, true},
      {"root's process", zuvaneUid(), 0, 0, false, false},
      {"another user's process", zuvaneUid(), 65534, 65534, false, false},
      {"any process for a pid file of root's", 0, 65534, 65534, false, true},
      {"the wizard's parent", 0, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setuptest::SystemLog log;
    unsigned saved = c.saved;
    // The process starts with c.real as its real and effective user, then sets only its saved user
    // id to c.saved before reporting ready.
    AccountProcess other(c.real, c.real, [saved](int ready) {
      if (::setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(-1), saved) != 0) return;
      if (::write(ready, "1", 1) != 1) return;
      for (;;) ::pause();
    });
    ASSERT_TRUE(other.ready());
    // In the ancestor case the pid file names this test process's parent instead of the process
    // started above.
    int named = c.ancestor ? ::getppid() : other.pid();
    ASSERT_TRUE(writeFile(kServerPidFile, std::to_string(named) + "\n"));
    ASSERT_EQ(::chown(kServerPidFile, c.owner, 0), 0);
    ASSERT_EQ(readServerPid(), named);
    EXPECT_EQ(stopServer(), c.stopped ? 0 : 1);
    // Polls for up to 200 × 10 ms, that is 2 seconds, for a stopped process to end. The loop is
    // skipped when no stop is expected.
    for (int i = 0; i < 200 && c.stopped && other.running(); ++i) ::usleep(10 * 1000);
    // In the ancestor case the process started above is never named, so it keeps running.
    EXPECT_EQ(other.running(), !c.stopped || c.ancestor);
    std::vector<std::string> logged = log.entries();
    // A refusal logs exactly one entry; a stop logs none.
    EXPECT_EQ(logged.size(), c.stopped ? 0u : 1u);
    if (c.ancestor) {
      EXPECT_EQ(logged, std::vector<std::string>{
                            "<11>WIZARD: Not stopping process " + std::to_string(named) +
                            " named by " + kServerPidFile + ": it is an ancestor of this wizard"});
    }
    ::unlink(kServerPidFile);
  }
}

// Whatever the server's account puts at the pid file's path that is not a regular file
// (a link to a device, a FIFO, a folder) is no pid file: nothing is opened through it and
// the log says why, once however often it is read.
TEST_F(ServerControl, PidFileThatIsALinkToADeviceIsNeverOpened) {
  setuptest::SystemLog log;
  WatchedDevice device("/tmp/zuvworld/pidfile-device");
  ASSERT_EQ(device.error(), "");
  ASSERT_EQ(::symlink("/tmp/zuvworld/pidfile-device", kServerPidFile), 0);
  serverPid = 555;
  // Each of the three reads gives -1, yet the log below holds a single entry. device.opened()
  // stays false only if no read went through the link.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readServerPid(), -1);
  EXPECT_EQ(serverPid, 555);
  EXPECT_FALSE(device.opened());
  ::unlink(kServerPidFile);
  EXPECT_EQ(log.entries(),
            std::vector<std::string>{"<11>WIZARD: No pid file at " + std::string(kServerPidFile) +
                                     ": it is a symbolic link"});
}

TEST_F(ServerControl, PidFileNamingTheWizardItselfIsNeverSignalled) {
  setuptest::SystemLog log;
  // A child plays the wizard. If the wizard signalled its own pid, only the child would end, and
  // the parent would see WIFSIGNALED.
  pid_t wizard = ::fork();
  ASSERT_GE(wizard, 0);
  if (wizard == 0) {
    // Each failed check sets its own bit in the exit status (1, 2, 4). Status 100 means the pid
    // file could not be written.
    int failures = 0;
    if (!writeFile(kServerPidFile, std::to_string(::getpid()) + "\n")) ::_exit(100);
    PasswordStepFailure why = PasswordStepFailure::kNone;
    if (setAdminPassword("never-set", &why) != 1) failures |= 1;
    if (why != PasswordStepFailure::kOldServerRunning) failures |= 2;
    serverPid = ::getpid();
    if (stopServer() != 1) failures |= 4;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(wizard, &status, 0), wizard);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the wizard stopped itself with signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits)";
  const std::string refused = "<11>WIZARD: Not stopping process " + std::to_string(wizard) +
                              " named by " + kServerPidFile + ": it is this wizard";
  // The parent's log holds both refusals from the child: one from setAdminPassword's stop and one
  // from the direct stopServer call.
  EXPECT_EQ(log.entries(), (std::vector<std::string>{refused, refused}));
}

TEST_F(ServerControl, SetAdminPasswordStartsTheServerWithCliOn) {
  // One call sets the password through the program and edits the configuration to add cli. It then
  // reads the cli address and starts the server, whose pid goes to serverPid and to the pid file.
  ASSERT_EQ(setAdminPassword("first-pass"), 0);
  EXPECT_EQ(readFile(kState + "/admin-password"), "first-pass");
  // The password is also kept in the path table as the current system's login password.
  EXPECT_STREQ(osPathTable[currentOs].loginPassword, "first-pass");
  EXPECT_NE(readFile(kServerConfig).find("services = ( smtpIncoming webadmin  cli )\n"),
            std::string::npos);
  EXPECT_STREQ(cliHost, "127.0.0.1");
  EXPECT_EQ(cliPort, 7000);
  EXPECT_GT(serverPid, 1);
  EXPECT_EQ(serverPid, pidInFile());
  EXPECT_TRUE(alive(serverPid));
  EXPECT_TRUE(scratchLeftovers().empty());

  // A second run stops the running server, waits for it and starts a new one.
  int first = serverPid;
  ASSERT_EQ(setAdminPassword("second-pass"), 0);
  EXPECT_FALSE(alive(first));
  EXPECT_NE(serverPid, first);
  EXPECT_EQ(serverPid, pidInFile());
  EXPECT_EQ(readFile(kState + "/admin-password"), "second-pass");
  // starts lists each start's pid in order: the first server, then the second.
  EXPECT_EQ(readFile(kState + "/starts"),
            std::to_string(first) + "\n" + std::to_string(serverPid) + "\n");
  // cli is named once; the edit does not add it again.
  std::string config = readFile(kServerConfig);
  // find and rfind agree only when "cli )" occurs once.
  EXPECT_EQ(config.find("cli )"), config.rfind("cli )"));
}

TEST_F(ServerControl, StalePidFileDoesNotHoldUpTheStart) {
  // The child exits and is reaped at once, so its pid names no running process.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  for (std::string stale :
       {std::to_string(child), std::string("0"), std::string("1"), std::string("garbage")}) {
    // Each run starts with no server, so only the stale pid file could hold up the start.
    stopStandIn();
    ASSERT_TRUE(writeFile(kServerPidFile, stale + "\n"));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(setAdminPassword("pw"), 0) << stale;
    // This is well below the 30 second stop bound set in SetUp, so the stale pid was not waited
    // on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << stale;
    EXPECT_TRUE(alive(pidInFile())) << stale;
  }
}

TEST_F(ServerControl, ServerThatDoesNotEndWithinTheBoundStopsTheStep) {
  // With ignore-sigterm present, the started server keeps running after SIGTERM, so the stop can
  // only end when the bound runs out.
  ASSERT_TRUE(writeFile(kState + "/ignore-sigterm", ""));
  ASSERT_EQ(startServer(), 0);
  int stubborn = pidInFile();
  ASSERT_TRUE(alive(stubborn));
  std::string configBefore = readFile(kServerConfig);
  // With a 2 second bound, the step must wait at least that long and give up well before 20
  // seconds.
  serverStopWaitSeconds = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(setAdminPassword("never-set"), 1);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(20));
  // Nothing was changed: no password, no edit, no new start.
  EXPECT_EQ(readFile(kState + "/admin-password"), "");
  EXPECT_EQ(readFile(kServerConfig), configBefore);
  // Only the first start is recorded: the step failed before starting a new server.
  EXPECT_EQ(readFile(kState + "/starts"), std::to_string(stubborn) + "\n");
  ::kill(stubborn, SIGKILL);
}

TEST_F(ServerControl, InterruptEndsTheWaitForTheOldServer) {
  ASSERT_TRUE(writeFile(kState + "/ignore-sigterm", ""));
  ASSERT_EQ(startServer(), 0);
  int stubborn = pidInFile();
  ASSERT_TRUE(alive(stubborn));
  std::string configBefore = readFile(kServerConfig);
  auto start = std::chrono::steady_clock::now();
  {
    // The interrupter exists only inside this block, so it is gone before the checks below.
    setuptest::InterruptLater interrupt(300);
    EXPECT_EQ(setAdminPassword("never-set"), 1);
  }
  // Long before the 30 s bound; nothing was changed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(readFile(kState + "/admin-password"), "");
  EXPECT_EQ(readFile(kServerConfig), configBefore);
  // serverPid still names the old server, so a later stop on abort can still reach it.
  EXPECT_EQ(serverPid, stubborn) << "the abort can still stop it";
  ::kill(stubborn, SIGKILL);
}

TEST_F(ServerControl, PendingInterruptRunsNoProgramAndEndsEveryWait) {
  // With the interrupt flag already set, the program is not run, the start is refused, and the
  // pause returns false without waiting.
  serverWaitInterrupted = 1;
  EXPECT_EQ(runAdminPasswordCommand("not-run"), 1);
  EXPECT_EQ(startServer(), 1);
  EXPECT_FALSE(pauseUnlessInterrupted(10000));
  serverWaitInterrupted = 0;
  EXPECT_EQ(readFile(kState + "/admin-password"), "");
  EXPECT_EQ(readFile(kState + "/starts"), "");
  // With the flag cleared, pauseUnlessInterrupted returns true after its wait.
  EXPECT_TRUE(pauseUnlessInterrupted(1));
}

TEST_F(ServerControl, AdminPasswordGoesToTheProgramAsOneArgumentWithoutAShell) {
  // The password holds blanks, a semicolon, command substitution, quotes and non-ASCII bytes. A
  // shell would have split it or run touch.
  const char* password = "a b;touch /tmp/zuvworld/shell-ran $(id) 'q\" \xe2\x82\xac";
  EXPECT_EQ(runAdminPasswordCommand(password), 0);
  EXPECT_EQ(readFile(kState + "/admin-password"), password);
  // The marker file is absent, so no shell ran the text.
  EXPECT_NE(::access("/tmp/zuvworld/shell-ran", F_OK), 0);
}

TEST_F(ServerControl, SunOsProgramPathIsRunWithoutItsTrailingBlank) {
  currentOs = OS_SUNOS;
  // The SunOS entry's program path ends with a blank. serverProgramPath drops it, and both the
  // password run and the start succeed with the trimmed path.
  EXPECT_EQ(serverProgramPath(), "/opt/zuvane/bin/zuvane");
  EXPECT_EQ(runAdminPasswordCommand("sun"), 0);
  EXPECT_EQ(readFile(kState + "/admin-password"), "sun");
  EXPECT_EQ(startServer(), 0);
  EXPECT_TRUE(alive(pidInFile()));
}

TEST_F(ServerControl, MissingProgramFailsBothRuns) {
  // With the program moved away, each run returns 1, and so does the whole password step. The
  // rename back restores it for later tests.
  ASSERT_EQ(::rename(kServerProgram, "/opt/zuvane/bin/moved"), 0);
  EXPECT_EQ(runAdminPasswordCommand("x"), 1);
  EXPECT_EQ(startServer(), 1);
  EXPECT_EQ(setAdminPassword("x"), 1);
  ASSERT_EQ(::rename("/opt/zuvane/bin/moved", kServerProgram), 0);
}

// Each failure of the password step, with what it leaves: no server started after it,
// nothing of the configuration changed where the edit was refused.
TEST_F(ServerControl, SetAdminPasswordSaysWhyItFailed) {
  const std::string moved = "/opt/zuvane/bin/standin";
  struct Case {
    const char* what;
    // prepare sets up one failure. An ASSERT inside it ends only the lambda, not the test.
    std::function<void()> prepare;
    PasswordStepFailure why;
  } cases[] = {
      {"the old server does not end",
       [] {
         ASSERT_TRUE(writeFile(kState + "/ignore-sigterm", ""));
         ASSERT_EQ(startServer(), 0);
         serverStopWaitSeconds = 1;
       },
       PasswordStepFailure::kOldServerRunning},
      {"the program cannot be run", [&] { ASSERT_EQ(::rename(kServerProgram, moved.c_str()), 0); },
       PasswordStepFailure::kProgramNotRun},
      {"the program exits with 3", [] { ASSERT_TRUE(writeFile(kState + "/admin-exit", "3\n")); },
       PasswordStepFailure::kProgramFailed},
      {"the configuration file is a link",
       [] { setuptest::plant(setuptest::Planted::kLink, kServerConfig); },
       PasswordStepFailure::kConfigNotEdited},
      {"the server cannot be started",
       [&] {
         // A program that sets the password and is gone when the server is to start.
         ASSERT_EQ(::rename(kServerProgram, moved.c_str()), 0);
         // The replacement script moves itself to gone when run. The password run therefore
         // succeeds, but no program is left for the start.
         ASSERT_TRUE(writeFile(
             kServerProgram, "#!/bin/sh\nmv /opt/zuvane/bin/zuvane /opt/zuvane/bin/gone\n", 0755));
       },
       PasswordStepFailure::kServerNotStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // resetWizardWorld gives each case a fresh world. serverStopWaitSeconds is reset because the
    // first case lowers it.
    resetWizardWorld();
    serverStopWaitSeconds = 30;
    c.prepare();
    std::string startsBefore = readFile(kState + "/starts");
    std::string configBefore = readFile(kServerConfig);
    PasswordStepFailure why = PasswordStepFailure::kNone;
    EXPECT_EQ(setAdminPassword("not-set", &why), 1);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(readFile(kState + "/starts"), startsBefore) << "no server was started";
    // A planted link must stay untouched. After kServerNotStarted the edit has already happened,
    // so the configuration is not compared.
    if (c.why == PasswordStepFailure::kConfigNotEdited) {
      setuptest::expectPlantedUnchanged(setuptest::Planted::kLink, kServerConfig);
      setuptest::unplant(kServerConfig);
    } else if (c.why != PasswordStepFailure::kServerNotStarted) {
      EXPECT_EQ(readFile(kServerConfig), configBefore);
    }
    // Cleanup: the server that ignores SIGTERM is killed, and a moved or renamed program is put
    // back for the next case.
    if (c.why == PasswordStepFailure::kOldServerRunning) ::kill(pidInFile(), SIGKILL);
    ::unlink("/opt/zuvane/bin/gone");
    if (::access(moved.c_str(), F_OK) == 0) {
      ASSERT_EQ(::rename(moved.c_str(), kServerProgram), 0);
    }
  }
  // A run that ends with another status than 0 is a failure of its own.
  ASSERT_TRUE(writeFile(kState + "/admin-exit", "3\n"));
  // runAdminPasswordCommand returns 2 when the program runs and exits with a status other than 0.
  // It returns 1 when the program cannot be run.
  EXPECT_EQ(runAdminPasswordCommand("x"), 2);
}

TEST_F(ServerControl, DirectoryAtTheTemporarysNameIsNamedInTheLog) {
  setuptest::SystemLog log;
  const std::string filters = "/var/opt/zuvane/filters.zsf";
  struct Case {
    std::string path;
    std::function<int()> replace;
  } cases[] = {
      {kServerConfig, [] { return editServerConfig(kServerConfig); }},
      {filters,
       [&] { return rewriteFiltersFile(filters.c_str(), "\tif (anyof())\n", "/var/opt/zuvane/"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The temporary's name is the file's path plus ".zuvsetup-new". A folder at that name makes
    // the temporary's creation fail with "Is a directory".
    const std::string temporary = c.path + ".zuvsetup-new";
    ASSERT_TRUE(writeFile(c.path, "services = ( a )\nevent onEhlo {}\n"));
    ASSERT_EQ(::chown(c.path.c_str(), zuvaneUid(), zuvaneGid()), 0);
    ASSERT_EQ(::mkdir(temporary.c_str(), 0755), 0);
    // Both the configuration edit and the filters rewrite return 1, and both leave the file and
    // the folder as they were.
    EXPECT_EQ(c.replace(), 1);
    EXPECT_EQ(readFile(c.path), "services = ( a )\nevent onEhlo {}\n");
    struct stat info {};
    EXPECT_EQ(::lstat(temporary.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(log.entries(), std::vector<std::string>{"<11>WIZARD: Unable to replace " + c.path +
                                                      ": its temporary " + temporary +
                                                      " could not be made: Is a directory"});
    ::rmdir(temporary.c_str());
  }
  ::unlink(filters.c_str());
}

TEST_F(ServerControl, StartRunsTheProgramThroughTheShell) {
  // A program path that only a shell can run as a command line: a program and an option.
  std::strcpy(osPathTable[currentOs].serverBinary, "/opt/zuvane/bin/zuvane -A via-shell");
  EXPECT_EQ(startServer(), 0);
  // The password file holding via-shell shows that the start split "-A via-shell" into separate
  // words for the program, which only a shell does with one string.
  EXPECT_EQ(readFile(kState + "/admin-password"), "via-shell");
}

namespace {

// One edit case: the file before and after the edit, and the cli address the edit should read.
struct EditCase {
  const char* what;
  std::string before;
  std::string after;
  const char* host;  // "" when no cli address is read
  int port;
};

std::string block(const std::string& address) {
  // Builds a cli block with one listener holding the given address line, each part on its own
  // line.
  return "cli = {\n listeners = (\n  {\n   " + address + "\n  }\n )\n}\n";
}

std::vector<EditCase> editCases() {
  // "# " plus 300 'c' plus the line feed is 303 characters. The services line is 13 + 260 + 3 =
  // 276. Both exceed the 255 that the cases name.
  std::string longComment = "# " + std::string(300, 'c') + "\n";
  std::string longServices = "services = ( " + std::string(260, 'x') + " )\n";
  return {
      {"services without cli get it, address of the block read",
       "services = ( smtpIncoming webadmin )\n" + block("address = 127.0.0.1:7000"),
       "services = ( smtpIncoming webadmin  cli )\n" + block("address = 127.0.0.1:7000"),
       "127.0.0.1", 7000},
      {"services that name cli stay as they are",
       "services = (smtpIncoming cli)\n" + block("address = 10.0.0.1:7001"),
       "services = (smtpIncoming cli)\n" + block("address = 10.0.0.1:7001"), "10.0.0.1", 7001},
      {"a service whose name holds cli counts as cli",
       "services = ( clientsync )\n" + block("address = 127.0.0.1:7002"),
       "services = ( clientsync )\n" + block("address = 127.0.0.1:7002"), "127.0.0.1", 7002},
      {"everything after the last ')' is replaced",
       "services=(a)(b) trailing\n" + block("address=1.2.3.4:5"),
       "services=(a)(b cli )\n" + block("address=1.2.3.4:5"), "1.2.3.4", 5},
      {"a services line without ')' is the services line, unchanged",
       "services = ( a b\n" + block("address = 127.0.0.1:7003"),
       "services = ( a b\n" + block("address = 127.0.0.1:7003"), "127.0.0.1", 7003},
      {"comment lines, '#' anywhere, are neither services line nor cli block",
       "# services = ( x )\nservices = ( a ) # inline\nservices = ( b )\n"
       "cli = { # not a block\nlisteners = ( #\naddress = 9.9.9.9:9\n" +
           block("address = 127.0.0.1:7004"),
       "# services = ( x )\nservices = ( a ) # inline\nservices = ( b  cli )\n"
       "cli = { # not a block\nlisteners = ( #\naddress = 9.9.9.9:9\n" +
           block("address = 127.0.0.1:7004"),
       "127.0.0.1", 7004},
      {"inside a cli block keys count even on comment lines",
       "services = ( a )\ncli = {\n listeners = ( # first\n  address = 127.0.0.1:7005 # here\n",
       "services = ( a  cli )\ncli = {\n listeners = ( # first\n  address = 127.0.0.1:7005 # here\n",
       "127.0.0.1", 7005},
      {"blanks and tabs around '=' and in the value are ignored",
       "\t services \t=\t( a )\n cli\t= {\n\tlisteners =(\n\t  address\t =  127.0.0.1 :\t7006\n",
       "\t services \t=\t( a  cli )\n cli\t= {\n\tlisteners =(\n\t  address\t =  127.0.0.1 :\t7006\n",
       "127.0.0.1", 7006},
      {"a cli line before the services line starts no block",
       block("address = 127.0.0.1:7007") + "services = ( a )\n",
       block("address = 127.0.0.1:7007") + "services = ( a  cli )\n", "", 0},
      {"no cli block: address unset", "services = ( a )\nsmtp = {\n address = 1.1.1.1:25\n}\n",
       "services = ( a  cli )\nsmtp = {\n address = 1.1.1.1:25\n}\n", "", 0},
      {"cli block without listeners: address unset",
       "services = ( a )\ncli = {\n address = 127.0.0.1:7008\n}\n",
       "services = ( a  cli )\ncli = {\n address = 127.0.0.1:7008\n}\n", "", 0},
      {"listeners without address line: address unset",
       "services = ( a )\ncli = {\n listeners = (\n )\n}\n",
       "services = ( a  cli )\ncli = {\n listeners = (\n )\n}\n", "", 0},
      {"address without port leaves it unset", "services = ( a )\n" + block("address = 127.0.0.1"),
       "services = ( a  cli )\n" + block("address = 127.0.0.1"), "", 0},
      {"address without host leaves it unset", "services = ( a )\n" + block("address = :7009"),
       "services = ( a  cli )\n" + block("address = :7009"), "", 0},
      {"two cli blocks: the later address wins",
       "services = ( a )\n" + block("address = 127.0.0.1:7010") + block("address = 127.0.0.2:7011"),
       "services = ( a  cli )\n" + block("address = 127.0.0.1:7010") +
           block("address = 127.0.0.2:7011"),
       "127.0.0.2", 7011},
      {"last line without line feed is copied once",
       "services = ( a )\n" + block("address = 127.0.0.1:7012") + "tail = 1",
       "services = ( a  cli )\n" + block("address = 127.0.0.1:7012") + "tail = 1", "127.0.0.1",
       7012},
      {"last line a comment is copied once", "services = ( a )\n# the end",
       "services = ( a  cli )\n# the end", "", 0},
      {"a services line that is the last line gains its line feed", "x = 1\nservices = ( a )",
       "x = 1\nservices = ( a  cli )\n", "", 0},
      {"a line longer than 255 characters is copied whole",
       longComment + "services = ( a )\n" + block("address = 127.0.0.1:7013"),
       longComment + "services = ( a  cli )\n" + block("address = 127.0.0.1:7013"), "127.0.0.1",
       7013},
      {"a services line longer than 255 characters is read in pieces; its ')' is not seen",
       longServices + block("address = 127.0.0.1:7014"),
       longServices + block("address = 127.0.0.1:7014"), "127.0.0.1", 7014},
      {"an empty file stays empty", "", "", "", 0},
  };
}

}  // namespace

TEST_F(ServerControl, EditServerConfigReplacesTheFileKeepingOwnerAndMode) {
  const char* path = "/var/opt/zuvane/run/edit.cfg";
  for (const EditCase& c : editCases()) {
    // Each case starts from a file owned by the server's account with mode 0640. The mode checked
    // after the edit must be that same mode.
    ASSERT_TRUE(writeFile(path, c.before, 0640));
    ASSERT_EQ(::chown(path, zuvaneUid(), zuvaneGid()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path, &before), 0);
    // The cli address is cleared, so the cases that read none show "" and 0.
    cliHost[0] = '\0';
    cliPort = 0;
    EXPECT_EQ(editServerConfig(path), 0) << c.what;
    EXPECT_EQ(readFile(path), c.after) << c.what;
    EXPECT_STREQ(cliHost, c.host) << c.what;
    EXPECT_EQ(cliPort, c.port) << c.what;
    struct stat after {};
    // lstat is used so that a link left in the file's place would show as a different mode.
    ASSERT_EQ(::lstat(path, &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_uid, zuvaneUid()) << c.what;
    EXPECT_EQ(after.st_gid, zuvaneGid()) << c.what;
    EXPECT_TRUE(scratchLeftovers().empty()) << c.what;
    EXPECT_EQ(setuptest::temporariesIn("/var/opt/zuvane/run"), std::vector<std::string>{})
        << c.what;
  }
}

TEST_F(ServerControl, EditServerConfigNeverWritesThroughAPlantedScratchName) {
  ASSERT_TRUE(writeFile("/tmp/zuvworld/victim", "precious\n"));
  // A link named temp.cfg in the working directory points at the victim, and temp.cfg.planted
  // holds other content. The edit must use neither of them.
  ASSERT_EQ(::symlink("/tmp/zuvworld/victim", "temp.cfg"), 0);
  ASSERT_TRUE(writeFile("/tmp/zuvworld/cwd/temp.cfg.planted", "mine\n"));
  ASSERT_TRUE(writeFile(kServerConfig, "services = ( a )\n"));
  EXPECT_EQ(editServerConfig(kServerConfig), 0);
  EXPECT_EQ(readFile(kServerConfig), "services = ( a  cli )\n");
  EXPECT_EQ(readFile("/tmp/zuvworld/victim"), "precious\n");
  EXPECT_EQ(readFile("/tmp/zuvworld/cwd/temp.cfg.planted"), "mine\n");
  std::vector<std::string> left = scratchLeftovers();
  std::sort(left.begin(), left.end());
  // Both planted names remain, and no other name starting with temp.cfg was left.
  EXPECT_EQ(left, (std::vector<std::string>{"temp.cfg", "temp.cfg.planted"}));
}

TEST_F(ServerControl, EditServerConfigFailsWithoutItsFiles) {
  // A missing file gives 1.
  EXPECT_EQ(editServerConfig("/var/opt/zuvane/run/missing.cfg"), 1);
  // A folder where no temporary can be made beside the file: nothing changes.
  ASSERT_EQ(::mkdir("/tmp/zuvworld/ro", 0755), 0);
  // The file sits on a tmpfs that is then remounted read-only. It can still be read, but no
  // temporary can be made beside it.
  ASSERT_EQ(::mount("tmpfs", "/tmp/zuvworld/ro", "tmpfs", 0, nullptr), 0);
  ASSERT_TRUE(writeFile("/tmp/zuvworld/ro/zuvane.cfg", "services = ( a )\n"));
  ASSERT_EQ(::mount("none", "/tmp/zuvworld/ro", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_EQ(editServerConfig("/tmp/zuvworld/ro/zuvane.cfg", "/tmp/zuvworld/ro/"), 1);
  EXPECT_EQ(readFile("/tmp/zuvworld/ro/zuvane.cfg"), "services = ( a )\n");
  ::umount2("/tmp/zuvworld/ro", MNT_DETACH);
}

TEST_F(ServerControl, EditServerConfigRefusesWhatIsNotARegularFile) {
  setuptest::SystemLog log;
  // The configuration's folder may belong to the server's user.
  ASSERT_EQ(::chown("/var/opt/zuvane/run", zuvaneUid(), zuvaneGid()), 0);
  setuptest::expectPlantedRefused(log, kServerConfig,
                                  []() { return editServerConfig(kServerConfig); });
  ASSERT_EQ(::chown("/var/opt/zuvane/run", 0, 0), 0);
}

// The file given over to a link between its reading and its replacement (to /dev/null,
// to a set-uid program): the new content takes nothing from the link's target and
// replaces nothing; the link and its target stay as they were, and the reason is logged.
TEST_F(ServerControl, FileSwappedForALinkBeforeItsReplacementIsLeftAlone) {
  setuptest::SystemLog log;
  const std::string path = "/var/opt/zuvane/run/edit.cfg";
  const std::string setUid = "/tmp/zuvworld/setuid";
  ASSERT_TRUE(writeFile(setUid, "program", 04755));
  for (const std::string& target : {std::string("/dev/null"), setUid}) {
    SCOPED_TRACE(target);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    ASSERT_TRUE(writeFile(path, "services = ( a )\n", 0600));
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    {
      // The scratch is opened for the regular file. Between writing it and calling replace, the
      // file is swapped for a link.
      ScratchFile scratch(path.c_str(), "/var/opt/zuvane/");
      ASSERT_TRUE(scratch.isOpen());
      std::fputs("services = ( a  cli )\n", scratch.out());
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
      // replace returns -1 on finding the file changed since it was read. The block then ends the
      // scratch, and its temporary must be gone.
      EXPECT_EQ(scratch.replace(), -1);
    }
    struct stat link {};
    ASSERT_EQ(::lstat(path.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // The target's mode is unchanged, so nothing was applied through the link. The set-uid program
    // also keeps its content.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(readFile(setUid), "program");
    EXPECT_EQ(log.entries(), std::vector<std::string>{"<11>WIZARD: Unable to replace " + path +
                                                      ": it was replaced since it was read"});
    EXPECT_EQ(setuptest::temporariesIn("/var/opt/zuvane/run"), std::vector<std::string>{});
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

TEST_F(ServerControl, EditServerConfigOnAFullDiskLeavesTheFileAsItWas) {
  setuptest::SystemLog log;
  setuptest::SmallDisk disk("/tmp/zuvworld/full");
  // The file fills the 8 KiB disk but for two bytes; " cli" does not fit beside it.
  const std::string path = "/tmp/zuvworld/full/zuvane.cfg";
  std::string text = "services = ( a )\n" + block("address = 127.0.0.1:7000");
  // The padding makes the file 8190 bytes: the text, then "#", then 8192 - 2 - text.size() - 2
  // copies of 'c', then "\n". Inserting " cli " before ')' would make it 8195 bytes.
  text += "#" + std::string(8192 - 2 - text.size() - 2, 'c') + "\n";
  ASSERT_TRUE(writeFile(path, text, 0640));
  EXPECT_EQ(editServerConfig(path.c_str(), "/tmp/zuvworld/full/"), 1);
  EXPECT_EQ(readFile(path), text);
  // Only the original remains: the edit's temporary was removed after its write failed.
  EXPECT_EQ(setuptest::namesIn("/tmp/zuvworld/full"), std::vector<std::string>{"zuvane.cfg"});
  EXPECT_EQ(log.entries(), std::vector<std::string>{"<11>WIZARD: Unable to replace " + path +
                                                    ": No space left on device"});
}

TEST(ServerConfigLines, KeysCommentsAndServices) {
  // equals receives the index of the first '=' in the line, or npos when there is none. The key is
  // what comes before it with blanks and tabs removed: in " \t a b\t= 1" the '=' is at index 7 and
  // the key is "ab".
  struct KeyCase {
    const char* line;
    const char* key;
    size_t equals;
  } keys[] = {{"services = ( a )\n", "services", 9},
              {" \t a b\t= 1", "ab", 7},
              {"no equals here\n", "", std::string::npos},
              {"=x", "", 0},
              {"k==v", "k", 1}};
  for (const KeyCase& c : keys) {
    // equals is preset to 12345, so every case shows that configKey wrote it.
    size_t equals = 12345;
    EXPECT_EQ(configKey(c.line, &equals), c.key) << c.line;
    EXPECT_EQ(equals, c.equals) << c.line;
  }
  // Any '#' makes the line a comment line, wherever it stands.
  EXPECT_EQ(isNotComment("a = b\n"), 1);
  EXPECT_EQ(isNotComment("a = b # c\n"), 0);
  EXPECT_EQ(isNotComment("#"), 0);

  // ensureCliService inserts " cli " before the last ')' and drops what follows that ')'. It
  // returns 1 and leaves the line alone when the key is not services or there is no '='. cli
  // counts as present when it appears once blanks and tabs are removed: "(c\tli )" stays as it is,
  // while in "(c\tl)i )" the ')' splits it, so cli is added.
  struct ServicesCase {
    const char* line;
    int result;
    const char* after;
  } services[] = {{"services = ( a b )\n", 0, "services = ( a b  cli )\n"},
                  {"services = ( a cli )\n", 0, "services = ( a cli )\n"},
                  {"services = (a)\n", 0, "services = (a cli )\n"},
                  {"services = ( a ) x ) y\n", 0, "services = ( a ) x  cli )\n"},
                  {"servicesx = ( a )\n", 1, "servicesx = ( a )\n"},
                  {"services ( a )\n", 1, "services ( a )\n"},
                  {"services = (c\tl)i )\n", 0, "services = (c\tl)i  cli )\n"},
                  {"services = (c\tli )\n", 0, "services = (c\tli )\n"}};
  for (const ServicesCase& c : services) {
    std::string line = c.line;
    EXPECT_EQ(ensureCliService(line), c.result) << c.line;
    EXPECT_EQ(line, c.after) << c.line;
  }
}
