#include "framework/DaemonMain.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "framework/Daemon.h"
#include "framework/DaemonProperties.h"
#include "framework/InetSocket.h"
#include "framework/InetSocketAddr.h"
#include "framework/LogClient.h"
#include "framework/PropertyTable.h"
#include "framework/SocketPool.h"
#include "framework/TemporaryFiles.h"
#include "framework/Thread.h"

namespace {

// How long shut-down waits for the pool's threads, in milliseconds.
constexpr int kShutdownWaitMs = 2000;

struct StartupSettings {
  const char* configPath;
  const char* user = "zuvane";
  const char* group = "zuvane";
  bool foreground = false;
};

// Reads the command line into `settings`. Nothing to go on with it, or the exit status to
// end with (-v, an unknown option, a missing value).
[[nodiscard]] std::optional<int> readCommandLine(const DaemonSpec& spec, int argc, char** argv,
                                                 StartupSettings& settings) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '\0' || argument[1] == '\0') continue;
    char option = argument[1];
    if (option == 'c' || option == 'u' || option == 'h' || option == 'g') {
      if (i + 1 >= argc) {
        if (spec.printUsage) spec.printUsage();
        return -1;
      }
      const char* value = argv[++i];
      if (option == 'c') {
        settings.configPath = value;
      } else if (option == 'g') {
        settings.group = value;
      } else {
        settings.user = value;
      }
    } else if (option == 'f') {
      settings.foreground = true;
    } else if (option == 'v') {
      if (spec.printVersion) spec.printVersion();
      return 0;
    } else {
      if (spec.printUsage) spec.printUsage();
      return 0;
    }
  }
  return std::nullopt;
}

// One run of a daemon: its settings and the objects that the start-up creates. The owned
// objects are declared in the order in which a failed start releases them from the end:
// the log first, once it has written what it holds (within the same bound as the stop),
// then the properties, then the listening socket.
struct DaemonRun {
  explicit DaemonRun(const DaemonSpec& spec) : spec(spec) {
    settings.configPath = spec.defaultConfigPath;
  }

  const DaemonSpec& spec;
  StartupSettings settings;
  std::unique_ptr<InetSocket> listenSocket;
  std::unique_ptr<DaemonProperties> properties;
  std::unique_ptr<LogClient> log;
  SocketPool* pool = nullptr;  // deletes itself when its threads have ended
};

// The log goes to the system log at level 2 until the configuration says more. In the
// foreground every error of the start-up also goes to standard error, in its place among
// the lines: a machine may have no system log, and the line that names the reason of a
// failed start comes before the one that ends it.
void openLog(DaemonRun& run) {
  run.log = std::make_unique<LogClient>(run.spec.programName);
  run.log->setLogType(LogClient::kSyslog, nullptr);
  run.log->setLogLevel(2);
  run.log->setErrorEcho(run.settings.foreground);
  Daemon::setLog(run.log.get());
}

// A failed start: the messages are logged; the objects of `run` are released as it ends.
int failedStart() {
  Daemon::setLog(nullptr);
  return -1;
}

// The run-as identity comes first, so that the configuration file, the configured log
// file and the port are all read, opened and bound with it. Started as root, a user or
// group that is not found, or a change that fails, ends the start: the daemon would
// otherwise serve as root.
[[nodiscard]] bool changeIdentity(const DaemonRun& run) {
  return Daemon::changeUserGroup(run.settings.user, run.settings.group) >= 0;
}

// The configuration: read, checked, and applied to the log. False (logged) when the
// start cannot go on.
[[nodiscard]] bool loadConfiguration(DaemonRun& run) {
  LogClient& log = *run.log;
  run.properties.reset(run.spec.createProperties(run.settings.configPath, &log));
  if (run.properties->loadConfig() != 0) {
    log.logError("Could not load configuration");
    return false;
  }
  if (run.properties->checkValues() != 0) {
    log.logError("Configuration file contains invalid data");
    return false;
  }
  log.logInfo("Configuration loaded from: %s", run.settings.configPath);
  run.properties->configureLog(&log);
  // A log file that is a FIFO, a folder or a socket is refused (it is logged): the
  // daemon would block on it or lose its log.
  return !log.logFileRefused();
}

// The listening socket on the configured address and port. False (logged) when it cannot
// be had.
[[nodiscard]] bool listen(DaemonRun& run) {
  DaemonProperties& properties = *run.properties;
  unsigned port = PropertyTable::numberOf(properties, "bindPort", PropertyTable::kPortRange);
  InetSocketAddr address(PropertyTable::valueOf(properties, "bindIp"), static_cast<int>(port));
  run.listenSocket = std::make_unique<InetSocket>();
  char reason[128];
  if (run.listenSocket->create(SOCK_STREAM) != 0) {
    int error = errno;
    run.log->logError("Could not create socket: %s", strerror_r(error, reason, sizeof reason));
    return false;
  }
  if (run.listenSocket->bind(address) != 0) {
    int error = errno;
    std::unique_ptr<char[]> text(address.toString());
    run.log->logError("Could not bind socket: %s: %s", text != nullptr ? text.get() : "",
                      strerror_r(error, reason, sizeof reason));
    return false;
  }
  return true;
}

// Leaves the terminal. The log's writer thread does not survive the fork: it writes what
// it holds first, and the child starts its own. A failed daemon(0, 0) leaves the daemon
// running on in the foreground, so its result is not examined.
void detach(DaemonRun& run) {
  fflush(stdout);
  run.log->beforeFork(kShutdownWaitMs);
  [[maybe_unused]] int detached = daemon(0, 0);
  run.log->afterFork();
}

// Signals, the thread bookkeeping and the daemon's process-wide preparation, all before
// the first thread other than this one starts; then the pool. False (logged, and what
// it prepared released) when no thread accepts connections.
[[nodiscard]] bool startPool(DaemonRun& run) {
  Daemon::getInstance();
  Thread::init();
  int maxWorkers = static_cast<int>(
      PropertyTable::numberOf(*run.properties, "processingThreads", PropertyTable::kThreadRange));
  if (run.spec.prepareProcess) run.spec.prepareProcess(run.log.get());
  run.pool =
      run.spec.createPool(maxWorkers, run.listenSocket.get(), run.log.get(), run.properties.get());
  if (run.pool->startPool() != 0) {
    // The pool has logged why.
    delete run.pool;
    run.pool = nullptr;
    if (run.spec.releaseProcess) run.spec.releaseProcess();
    Daemon::destroy();
    run.log->logError("Could not start the worker pool");
    return false;
  }
  // Started: from here on errors go to the log alone.
  run.log->setErrorEcho(false);
  return true;
}

// Serves until a termination signal arrives.
void serve() { Daemon::getInstance()->run(); }

// Stops the pool and gives its threads a bounded time to end. True when every thread has
// ended within that time.
[[nodiscard]] bool stopServing(DaemonRun& run) {
  run.log->logInfo("Please wait for %s to finish...", run.spec.programName);
  run.pool->stopPool();
  run.pool = nullptr;
  return Thread::waitAll(kShutdownWaitMs) <= 0;
}

// The end while a thread is still serving a request: that thread may use the
// properties, the process-wide state, the log and the listening socket, and the exit
// handlers (the cryptography library's clean-up among them) would release state under
// it. Nothing is released, and the process ends here, those threads with it; the
// temporary files they were writing go first, so the messages stay as they are.
[[noreturn]] void endWithThreadsRunning(DaemonRun& run) {
  TemporaryFiles::removeAll();
  Daemon::destroy();
  run.log->logInfo("%s stopped.", run.spec.programName);
  if (run.spec.beforeEarlyEnd) run.spec.beforeEarlyEnd();
  // The log's writer gets as long as the workers got to write what is queued; a sink
  // that takes no lines does not hold up the end.
  run.log->flush(kShutdownWaitMs);
  // Standard output only: a stream that a running worker reads or writes stays locked
  // for as long as its call lasts.
  fflush(stdout);
  _exit(0);
}

// Every thread has ended, so the shared objects go: the properties and the daemon's
// process-wide state first, the log after the last message, the listening socket last.
// Returns the exit status, 0.
int shutDown(DaemonRun& run) {
  run.properties.reset();
  Daemon::destroy();
  if (run.spec.releaseProcess) run.spec.releaseProcess();
  run.log->logInfo("%s stopped.", run.spec.programName);
  Daemon::setLog(nullptr);
  // Writes what is queued, waiting at most as long as for the workers.
  run.log.reset();
  Thread::cleanup();
  run.listenSocket.reset();
  fflush(stdout);
  return 0;
}

// Closes every descriptor above standard error.
void closeInheritedDescriptors() {
  if (::close_range(3, ~0u, 0) == 0) return;
  // Without close_range (an older kernel): each one that can be open.
  long most = ::sysconf(_SC_OPEN_MAX);
  if (most < 0 || most > 65536) most = 65536;
  for (int fd = 3; fd < most; ++fd) (void)::close(fd);
}

}  // namespace

int runDaemon(const DaemonSpec& spec, int argc, char** argv) {
  // Descriptors that the starting shell or program left open would stay open for the
  // daemon's life, after the change of identity too: only the standard three are kept.
  closeInheritedDescriptors();
  DaemonRun run(spec);
  // -v, an unknown option and a missing value end the program here, before anything is
  // logged.
  if (std::optional<int> status = readCommandLine(spec, argc, argv, run.settings)) {
    fflush(stdout);
    return *status;
  }
  openLog(run);
  if (!changeIdentity(run) || !loadConfiguration(run) || !listen(run)) return failedStart();
  if (!run.settings.foreground) detach(run);
  if (!startPool(run)) return failedStart();
  serve();
  if (!stopServing(run)) endWithThreadsRunning(run);
  return shutDown(run);
}
