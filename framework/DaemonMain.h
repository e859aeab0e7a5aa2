// The start-up and shut-down sequence shared by every daemon's main(): command line,
// log, identity change, configuration, listening socket, detach, signals, pool, the
// wait for a termination signal and the orderly release. A daemon fills a DaemonSpec
// with its own values and calls runDaemon from main().
#pragma once

#include <functional>

class DaemonProperties;
class InetSocket;
class LogClient;
class SocketPool;

struct DaemonSpec {
  // The program name: the log's name and the name in the stop messages.
  const char* programName = nullptr;
  // Configuration file used when no -c is given.
  const char* defaultConfigPath = nullptr;
  // Prints the version line to standard output (-v).
  std::function<void()> printVersion;
  // Prints the usage text to standard output.
  std::function<void()> printUsage;
  // A new properties object for the path (not copied) and the log.
  std::function<DaemonProperties*(const char* path, LogClient* log)> createProperties;
  // A new, unstarted pool; it must keep `properties` for its jobs. None is owned.
  std::function<SocketPool*(int maxWorkers, InetSocket* listenSocket, LogClient* log,
                            DaemonProperties* properties)>
      createPool;
  // Optional: process-wide preparation before the pool starts (no thread but main
  // runs yet); its result is not examined.
  std::function<void(LogClient* log)> prepareProcess;
  // Optional: the matching release after the pool's threads have ended; skipped when
  // a thread is still running after the shut-down wait.
  std::function<void()> releaseProcess;
  // Optional: runs when a thread is still running after the shut-down wait, after the
  // last message is logged and just before the process ends; nothing is released then.
  std::function<void()> beforeEarlyEnd;
};

// Runs the whole daemon and returns the exit status for main(): 0 after a termination
// signal or for -v and unknown options, -1 for a start-up failure or a missing option
// value. With -f every error logged during the start-up is also printed on standard
// error, one line "<program>: <logged text>" each, in order. When a thread is still
// running after the shut-down wait, ends the process itself with status 0 instead (no
// exit handler runs), once the log has written what it holds (within the same wait).
[[nodiscard]] int runDaemon(const DaemonSpec& spec, int argc, char** argv);
