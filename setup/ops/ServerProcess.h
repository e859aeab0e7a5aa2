// A process named by a number that another account controls (the pid in the mail
// server's pid file), taken hold of through a pidfd before anything is decided about it.
// It counts as the server only when its program is the server program and it is not this
// wizard; signals go through the pidfd, so the number cannot pass to another process
// between the check and the signal. The descriptors of the server tell whether the other
// end of a connection is the server's own socket.
#pragma once

#include <string>

class ServerProcess {
 public:
  enum class Kind {
    kGone,    // no process has the number, or it has ended
    kServer,  // the server program, and not this process
    kOther,   // another process, or one that cannot be checked: refusal() says why
  };

  // Holds nothing (kGone).
  ServerProcess() = default;
  // Takes hold of process `pid` and checks it against the server program at `program`.
  ServerProcess(int pid, const std::string& program);
  ~ServerProcess();
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&& other) noexcept;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int pid() const { return number; }
  Kind kind() const { return what; }
  bool isServer() const { return what == Kind::kServer; }
  // Why a process of kind kOther is not taken for the server.
  const std::string& refusal() const { return why; }

  // Sends `signal` to the process when it is the server. 0, or -1 with errno (ESRCH when
  // it has ended, EPERM when it is not the server).
  [[nodiscard]] int signal(int signal) const;
  // True once the process held has ended (also when none is held).
  [[nodiscard]] bool ended() const;
  // True when the socket at the other end of the connected TCP socket `connection` is
  // one of the server's own descriptors; else false with the reason in `reason`.
  [[nodiscard]] bool ownsPeerOf(int connection, std::string& reason) const;
  // The pidfd of the server, for a signal from a signal handler; -1 for any other kind.
  int signalDescriptor() const { return what == Kind::kServer ? pidfd : -1; }

 private:
  void release();

  int number = 0;
  Kind what = Kind::kGone;
  std::string why;
  int pidfd = -1;       // the process, while held
  int procFolder = -1;  // its /proc folder, opened while the pidfd showed it alive
};

// Sends `signal` through the pidfd `descriptor` (async-signal-safe). 0 or -1 with errno.
int signalThroughPidfd(int descriptor, int signal);
