/*
 * Sets up the process's signals once, in the singleton's constructor. Fault signals get a handler,
 * a few signals are ignored, and every other catchable signal is blocked. The blocked signals then
 * arrive only through sigwait in run(), which hands each one to processSignals. That function sets
 * `terminate` to end the loop. changeUserGroup is separate and static, and it logs through the
 * shared `log` pointer.
 */
#include "framework/Daemon.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/LogClient.h"

Daemon* Daemon::daemonInstance = nullptr;
LogClient* Daemon::log = nullptr;
// Written by processSignals and read by run()'s loop condition; sig_atomic_t keeps the write safe
// inside a handler.
volatile sig_atomic_t Daemon::terminate = 0;

namespace {

constexpr int kFaultSignals[] = {SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGALRM, SIGHUP, SIGIO};
// These are not blocked: a fault must reach its handler in the thread that caused it, and the
// ignored ones are dropped by their SIG_IGN disposition.
constexpr int kSyncSignals[] = {SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGPIPE, SIGALRM, SIGBUS, SIGIO};
// How long a fault signal's line may take to be written before the process ends.
constexpr int kFaultLogWaitMs = 1000;

}  // namespace

void Daemon::setSignal(int sig, SignalFunction handler, int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  // sigaction is called again only while it fails with EINTR; any other failure ends the loop.
  while (sigaction(sig, &action, nullptr) != 0 && errno == EINTR) {
  }
}

Daemon::Daemon() {
  for (int sig : kFaultSignals) setSignal(sig, &Daemon::processSignals, 0);
  for (int sig : kIgnoredSignals) setSignal(sig, SIG_IGN, SA_RESTART);
  sigfillset(&signalSet);
  remove_sync_signals(&signalSet);
  remove_uncatchable_signals(&signalSet);
  // Threads created after this inherit the mask, so the termination signals reach only the sigwait
  // in run().
  while (pthread_sigmask(SIG_SETMASK, &signalSet, nullptr) == EINTR) {
  }
}

Daemon::~Daemon() = default;

Daemon* Daemon::getInstance() {
  if (daemonInstance == nullptr) daemonInstance = new Daemon;
  return daemonInstance;
}

void Daemon::destroy() {
  delete daemonInstance;
  daemonInstance = nullptr;
}

void Daemon::setLog(LogClient* newLog) { log = newLog; }

void Daemon::remove_sync_signals(sigset_t* set) const {
  for (int sig : kSyncSignals) sigdelset(set, sig);
}

void Daemon::remove_uncatchable_signals(sigset_t* set) const {
  sigdelset(set, SIGKILL);
  sigdelset(set, SIGSTOP);
}

Daemon::SignalFunction Daemon::getProcessFunction() { return &Daemon::processSignals; }

int Daemon::run() {
  do {
    int sig = 0;
    // A failed wait goes straight to the terminate check and waits again.
    if (sigwait(&signalSet, &sig) != 0) continue;
    // Virtual, so a derived daemon can route the signals through its own function.
    getProcessFunction()(sig);
  } while (terminate == 0);
  return 0;
}

void Daemon::processSignals(int sig) {
  switch (sig) {
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
      if (log != nullptr) log->logInfo("Caught signal %s, shutting down", sigdescr_np(sig));
      terminate = 1;
      return;
    case SIGILL:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
      // The process ends right after: the line is written first, within a bound.
      if (log != nullptr) {
        log->logErrorAndFlush(kFaultLogWaitMs, "Caught signal %s", sigdescr_np(sig));
      }
      [[fallthrough]];
    // SIGSEGV is not logged. The others reach here after logging. The disposition goes back to
    // default and the signal is raised again, so the default action ends the process.
    case SIGSEGV:
      setSignal(sig, SIG_DFL, 0);
      raise(sig);
      return;
    default:
      return;
  }
}

int Daemon::changeUserGroup(const char* user, const char* group) {
  // With neither name given, no id is changed and the result is 0.
  if (user == nullptr && group == nullptr) return 0;
  // A daemon started as root must not go on as root because a name is unknown: it
  // refuses to start. Any other keeps the id it has and says so.
  bool root = geteuid() == 0;
  bool unknown = false;
  bool userKnown = false;
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (user != nullptr) {
    passwd* entry = getpwnam(user);
    if (entry != nullptr) {
      // A known user also brings its primary group, which a given group name then overrides.
      uid = entry->pw_uid;
      gid = entry->pw_gid;
      userKnown = true;
    } else if (root) {
      if (log != nullptr) log->logError("Could not change user to: %s (no such user)", user);
      unknown = true;
    } else if (log != nullptr) {
      log->logWarning("Could not change user to: %s (no such user); keeping user id %d", user,
                      static_cast<int>(uid));
    }
  }
  if (group != nullptr) {
    struct group* entry = getgrnam(group);
    if (entry != nullptr) {
      gid = entry->gr_gid;
    } else if (root) {
      if (log != nullptr) log->logError("Could not change group to: %s (no such group)", group);
      unknown = true;
    } else if (log != nullptr) {
      log->logWarning("Could not change group to: %s (no such group); keeping group id %d", group,
                      static_cast<int>(gid));
    }
  }
  if (unknown) return -1;
  // Root leaving its identity also leaves its supplementary groups, for those of the
  // run-as user (as a service manager sets them); otherwise the daemon would keep root's
  // group rights after the change.
  if (root && uid != 0) {
    // initgroups takes the user's group list; with no known user, the only group kept is `gid`.
    int set = userKnown ? initgroups(user, gid) : setgroups(1, &gid);
    if (set != 0) {
      int error = errno;
      if (log != nullptr) {
        char reason[128];
        log->logError("Could not set the supplementary groups to those of %s (group id %d): %s",
                      userKnown ? user : "no user", static_cast<int>(gid),
                      strerror_r(error, reason, sizeof reason));
      }
      return -1;
    }
  }
  // The group goes first: once the user id is no longer root, the group id could not be changed.
  if (setgid(gid) != 0) {
    if (group != nullptr && log != nullptr) {
      log->logError("Could not change group to: %s (id=%d)", group, static_cast<int>(gid));
    }
    // A non-root caller goes on to the user change even when the group change failed.
    if (root) return -1;
  }
  if (setuid(uid) == 0) return 1;
  if (user != nullptr && log != nullptr) {
    log->logError("Could not change user to: %s (id=%d)", user, static_cast<int>(uid));
  }
  // A failed user change is fatal only for root, which would otherwise keep serving as root.
  return root ? -1 : 0;
}
