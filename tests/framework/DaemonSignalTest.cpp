// The fault-signal handling of Daemon, each case in a child process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "framework/Daemon.h"
#include "framework/LogClient.h"
#include "support/DaemonProcess.h"

namespace {

using zuv::test::readFile;
using zuv::test::TempDir;

TEST(DaemonSignalTest, FaultSignalsAreLoggedAndEndTheProcessWithTheirDefaultAction) {
  struct Case {
    int sig;
    // logged is false for SIGSEGV: that fault ends the child without the "Caught signal" line.
    bool logged;
  } cases[] = {{SIGILL, true}, {SIGABRT, true}, {SIGFPE, true}, {SIGBUS, true}, {SIGSEGV, false}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string logPath = dir.file("log");
    // Flushing stdio before fork keeps buffered output from being written twice, once by each
    // process.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      LogClient log("zuvsig");
      log.setLogType(LogClient::kFile, logPath.c_str());
      Daemon::setLog(&log);
      Daemon::getInstance();
      // Daemon::getInstance installs the handlers first. The _exit below is reached only if the
      // signal fails to end the child, and then WIFSIGNALED is false.
      raise(c.sig);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << sigabbrev_np(c.sig);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), c.sig) << sigabbrev_np(c.sig);
    }
    std::string expected =
        std::string("zuvsig:[ERROR] Caught signal ") + sigdescr_np(c.sig) + "\r\n";
    EXPECT_EQ(readFile(logPath).find(expected) != std::string::npos, c.logged)
        << sigabbrev_np(c.sig) << ": " << readFile(logPath);
  }
}

TEST(DaemonSignalTest, SignalMaskAndDispositions) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    Daemon::getInstance();
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // Waited for: termination signals and all others; never blocked: faults and the
    // ignored ones.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD, SIGTSTP}) {
      // The exit code tells which check failed: 10+sig for a signal that should be blocked, 50+sig
      // for one wrongly blocked, 100+sig for one not ignored.
      if (!sigismember(&mask, sig)) _exit(10 + sig);
    }
    for (int sig : {SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGPIPE, SIGALRM, SIGBUS, SIGIO}) {
      if (sigismember(&mask, sig)) _exit(50 + sig);
    }
    for (int sig : {SIGPIPE, SIGALRM, SIGHUP, SIGIO}) {
      struct sigaction current;
      sigaction(sig, nullptr, &current);
      if (current.sa_handler != SIG_IGN) _exit(100 + sig);
    }
    // An ignored SIGPIPE: a write to a closed pipe fails instead of ending the process.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) _exit(2);
    close(pipeEnds[0]);
    // With SIGPIPE ignored, the write returns -1 and the child goes on to its checks.
    if (write(pipeEnds[1], "x", 1) != -1) _exit(3);
    Daemon::destroy();
    // After destroy, the static instance pointer must be null again.
    if (Daemon::daemonInstance != nullptr) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
