/*
 * Forks a child that drops to another account, runs a body and signals readiness through a pipe
 * the parent waits on for up to 10 s.
 */
#include "support/AccountProcess.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/WizardWorld.h"

namespace zuv::test {

AccountProcess::AccountProcess(unsigned uid, unsigned gid,
                               const std::function<void(int ready)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The groups and group are changed before the user id, since after setuid the child could no
    // longer change them; any failure ends the child with 126.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (child > 0) {
    pollfd wait{fds[0], POLLIN, 0};
    char byte = 0;
    // If the child ends without writing, poll still returns and read gives 0, so isReady stays
    // false.
    isReady = ::poll(&wait, 1, 10000) == 1 && ::read(fds[0], &byte, 1) == 1;
  }
  ::close(fds[0]);
}

AccountProcess::~AccountProcess() { kill(); }

bool AccountProcess::running() const { return child > 0 && processRunning(child); }

void AccountProcess::kill() {
  if (child <= 0) return;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  child = -1;
}

}  // namespace zuv::test
