// The process-wide signal set-up, the main thread's signal-waiting loop and the change
// of user and group. One instance per process (getInstance); messages go to the log
// given to setLog, which is not owned.
#pragma once

#include <csignal>

class LogClient;

class Daemon {
 public:
  using SignalFunction = void (*)(int);

  // The singleton; the first call installs the dispositions and the signal mask.
  static Daemon* getInstance();
  // Deletes the singleton; dispositions and mask stay as they are.
  static void destroy();
  static void setLog(LogClient* log);

  // Sets the group id, then the user id, from the names (either may be null). 1 when
  // the user id was set, 0 when it was not, -1 when the start must not go on. Run as
  // root, a name that the system does not know, or a change that fails, is logged as
  // an error and gives -1 (the daemon would stay root). Run as another user, an unknown
  // name keeps the current id with a warning, and a failed change is logged as an
  // error; the result is then 1 or 0.
  [[nodiscard]] static int changeUserGroup(const char* user, const char* group);

  // Waits for signals and handles them until a termination signal. Returns 0: the
  // wait has no outcome but its end.
  int run();
  // The function that handles one signal number.
  virtual SignalFunction getProcessFunction();
  // The action for one signal: termination signals end run(), fault signals are
  // logged and raised again with their default action, all others are ignored.
  static void processSignals(int sig);
  // Removes the fault signals and the ignored ones from `set`.
  void remove_sync_signals(sigset_t* set) const;
  // Removes SIGKILL and SIGSTOP from `set`.
  void remove_uncatchable_signals(sigset_t* set) const;
  // One disposition with an empty mask, retried while interrupted.
  static void setSignal(int sig, SignalFunction handler, int flags);

  static bool terminating() { return terminate != 0; }

  virtual ~Daemon();

  static Daemon* daemonInstance;
  static LogClient* log;
  static volatile sig_atomic_t terminate;

 protected:
  Daemon();

 private:
  sigset_t signalSet;
};
