#include "framework/DaemonMain.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "framework/Daemon.h"
#include "framework/DaemonProperties.h"
#include "framework/InetSocket.h"
#include "framework/InetSocketAddr.h"
#include "framework/LogClient.h"
#include "framework/SocketPool.h"
#include "framework/TemporaryFiles.h"
#include "framework/Thread.h"
#include "framework/Utils.h"

namespace {

// How long shut-down waits for the pool's threads, in milliseconds.
constexpr int kShutdownWaitMs = 2000;

struct StartupSettings {
  const char* configPath;
  const char* user = "zuvane";
  const char* group = "zuvane";
  bool foreground = false;
};

// Reads the command line. Returns -2 to go on, or the exit status to end with.
[[nodiscard]] int readCommandLine(const DaemonSpec& spec, int argc, char** argv,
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
  return -2;
}

[[nodiscard]] unsigned attributeValue(DaemonProperties* properties, const char* name, unsigned low,
                                      unsigned high) {
  unsigned id = 0;
  if (properties->getAttrId(name, id) != 0) return Utils::kInvalidNumber;
  return Utils::isNumberInInterval(properties->getProperty(id), low, high);
}

const char* attributeText(DaemonProperties* properties, const char* name) {
  unsigned id = 0;
  if (properties->getAttrId(name, id) != 0) return nullptr;
  return properties->getProperty(id);
}

}  // namespace

int runDaemon(const DaemonSpec& spec, int argc, char** argv) {
  // The command line over the defaults; -v, an unknown option and a missing value end
  // the program here, before anything is logged.
  StartupSettings settings;
  settings.configPath = spec.defaultConfigPath;
  int status = readCommandLine(spec, argc, argv, settings);
  if (status != -2) {
    fflush(stdout);
    return status;
  }

  // Owned here. Declared in the order in which a failed start-up releases them from the
  // end: the log first, then the properties, then the listening socket.
  std::unique_ptr<InetSocket> listenSocket;
  std::unique_ptr<DaemonProperties> properties;
  std::unique_ptr<LogClient> log = std::make_unique<LogClient>(spec.programName);

  // The log goes to the system log at level 2 until the configuration says more. In the
  // foreground every error of the start-up also goes to standard error, in its place
  // among the lines: a machine may have no system log, and the line that names the
  // reason of a failed start comes before the one that ends it.
  log->setLogType(LogClient::kSyslog, nullptr);
  log->setLogLevel(2);
  log->setErrorEcho(settings.foreground);
  Daemon::setLog(log.get());

  // A failed start-up: the messages are logged; the objects above are released as this
  // function returns, the log last, once it has written what it holds (within the same
  // bound as the stop).
  auto failure = []() {
    Daemon::setLog(nullptr);
    return -1;
  };

  // The run-as identity comes first, so that the configuration file, the configured
  // log file and the port are all read, opened and bound with it. Started as root, a
  // user or group that is not found, or a change that fails, ends the start: the
  // daemon would otherwise serve as root.
  if (Daemon::changeUserGroup(settings.user, settings.group) < 0) return failure();

  // The configuration: read, checked, and applied to the log.
  properties.reset(spec.createProperties(settings.configPath, log.get()));
  if (properties->loadConfig() != 0) {
    log->logError("Could not load configuration");
    return failure();
  }
  if (properties->checkValues() != 0) {
    log->logError("Configuration file contains invalid data");
    return failure();
  }
  log->logInfo("Configuration loaded from: %s", settings.configPath);
  properties->configureLog(log.get());
  // A log file that is a FIFO, a folder or a socket is refused (it is logged): the
  // daemon would block on it or lose its log.
  if (log->logFileRefused()) return failure();

  // The listening socket on the configured address and port.
  unsigned port = attributeValue(properties.get(), "bindPort", 1, 65535);
  InetSocketAddr address(attributeText(properties.get(), "bindIp"), static_cast<int>(port));
  listenSocket = std::make_unique<InetSocket>();
  if (listenSocket->create(SOCK_STREAM) != 0) {
    log->logError("Could not create socket");
    return failure();
  }
  if (listenSocket->bind(address) != 0) {
    std::unique_ptr<char[]> text(address.toString());
    log->logError("Could not bind socket: %s", text != nullptr ? text.get() : "");
    return failure();
  }

  // Detach unless asked to stay in the foreground. The log's writer thread does not
  // survive the fork: it writes what it holds first, and the child starts its own.
  if (!settings.foreground) {
    fflush(stdout);
    log->beforeFork(kShutdownWaitMs);
    if (daemon(0, 0) != 0) {
      // Its result is not examined: the daemon runs on in the foreground.
    }
    log->afterFork();
  }

  // Signals, the thread bookkeeping and the daemon's process-wide preparation, all
  // before the first thread other than this one starts; then the pool.
  Daemon::getInstance();
  Thread::init();
  int maxWorkers =
      static_cast<int>(attributeValue(properties.get(), "processingThreads", 1, 128));
  if (spec.prepareProcess) spec.prepareProcess(log.get());
  SocketPool* pool = spec.createPool(maxWorkers, listenSocket.get(), log.get(), properties.get());
  if (pool->startPool() != 0) {
    // No thread accepts connections (the pool has logged why): the start fails.
    delete pool;
    if (spec.releaseProcess) spec.releaseProcess();
    Daemon::destroy();
    log->logError("Could not start the worker pool");
    return failure();
  }
  // Started: from here on errors go to the log alone.
  log->setErrorEcho(false);

  // Serve until a termination signal arrives.
  (void)Daemon::getInstance()->run();  // always 0

  // Shut-down: stop the pool and give its threads a bounded time to end.
  log->logInfo("Please wait for %s to finish...", spec.programName);
  (void)pool->stopPool();  // always 0
  pool = nullptr;  // it deletes itself when its threads have ended
  if (Thread::waitAll(kShutdownWaitMs) > 0) {
    // A thread still serving a request may use the properties, the process-wide
    // state, the log and the listening socket, and the exit handlers (the
    // cryptography library's clean-up among them) would release state under it.
    // Nothing is released, and the process ends here, those threads with it; the
    // temporary files they were writing go first, so the messages stay as they are.
    TemporaryFiles::removeAll();
    Daemon::destroy();
    log->logInfo("%s stopped.", spec.programName);
    if (spec.beforeEarlyEnd) spec.beforeEarlyEnd();
    // The log's writer gets as long as the workers got to write what is queued; a
    // sink that takes no lines does not hold up the end.
    (void)log->flush(kShutdownWaitMs);
    // Standard output only: a stream that a running worker reads or writes stays
    // locked for as long as its call lasts.
    fflush(stdout);
    _exit(0);
  }
  // Every thread has ended, so the shared objects go: the properties and the daemon's
  // process-wide state first, the log after the last message, the listening socket last.
  properties.reset();
  Daemon::destroy();
  if (spec.releaseProcess) spec.releaseProcess();
  log->logInfo("%s stopped.", spec.programName);
  Daemon::setLog(nullptr);
  // Writes what is queued, waiting at most as long as for the workers.
  log.reset();
  Thread::cleanup();
  listenSocket.reset();
  fflush(stdout);
  return 0;
}
