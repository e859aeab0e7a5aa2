// A process of its own that runs a piece of the test as another local account (the mail
// server's, a local user's, or root's own for a process that another account may not
// signal), for what someone else does on the host while the program under test runs.
// The process ends when its body returns, or when the object ends (SIGKILL, then reaped).
#pragma once

#include <sys/types.h>

#include <functional>

namespace zuv::test {

class AccountProcess {
 public:
  // Runs `body` in a child process with user `uid` and group `gid` (no other groups);
  // the body gets a descriptor on which it writes one byte once it is ready, and the
  // constructor waits up to 10 s for that byte (or for the child's end).
  AccountProcess(unsigned uid, unsigned gid, const std::function<void(int ready)>& body);
  ~AccountProcess();
  AccountProcess(const AccountProcess&) = delete;
  AccountProcess& operator=(const AccountProcess&) = delete;

  pid_t pid() const { return child; }
  // True when the body said it was ready.
  bool ready() const { return isReady; }
  // True while the process runs (not ended, not a zombie).
  bool running() const;
  // Kills the process now and reaps it.
  void kill();

 private:
  pid_t child = -1;
  bool isReady = false;
};

}  // namespace zuv::test
