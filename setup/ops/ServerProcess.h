// A process named by a number that another account controls (the pid in the mail
// server's pid file), taken hold of through a pidfd before anything is decided about it.
// It is judged by who may act on it, never by its program (a server may run under an
// interpreter): the wizard signals it on the pid file's word only when the file's owner
// could signal it itself, and never when it is the wizard or one of its ancestors.
// Signals go through the pidfd, so the number cannot pass to another process between the
// check and the signal. Whether it descends from the wizard's start of the server, and
// whether the other end of a connection is one of its own sockets, are asked separately.
#pragma once

#include <string>
#include <sys/types.h>

class ServerProcess {
 public:
  enum class Kind {
    kGone,    // no process has the number, or it has ended
    kServer,  // a process the pid file's owner may signal, not this wizard nor its ancestor
    kOther,   // another process, or one that cannot be checked: refusal() says why
  };

  // Holds nothing (kGone).
  ServerProcess() = default;
  // Takes hold of process `pid`, named by a pid file that belongs to `fileOwner`, and
  // judges it: kServer when its real or saved user id is `fileOwner` or `fileOwner` is
  // root, and it is neither this wizard nor one of its ancestors.
  ServerProcess(int pid, uid_t fileOwner);
  ~ServerProcess();
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&& other) noexcept;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int pid() const { return number; }
  Kind kind() const { return what; }
  // Why a process of kind kOther is not taken for the server.
  const std::string& refusal() const { return why; }

  // Sends `signal` to the process when it is the server. 0, or -1 with errno (ESRCH when
  // it has ended, EPERM when it is not the server).
  [[nodiscard]] int signal(int signal) const;
  // True once the process held has ended (also when none is held).
  [[nodiscard]] bool ended() const;
  // True when the process held descends from this wizard through processes started no
  // earlier than `notBefore` (clock ticks after boot) and has not ended; else false with
  // the reason in `reason`.
  [[nodiscard]] bool descendsFromSelf(unsigned long long notBefore, std::string& reason) const;
  // True when the socket at the other end of the connected TCP socket `connection` is
  // one of the held process's own descriptors; else false with the reason in `reason`.
  [[nodiscard]] bool ownsPeerOf(int connection, std::string& reason) const;
  // The pidfd of the held process (-1 when none is held), for a signal from a signal
  // handler once the caller has judged it.
  int descriptor() const { return pidfd; }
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
