// The main program of both DomainKeys daemons: the framework's start-up and shut-down
// sequence with their usage text, version line and process-wide library handle, and the
// daemon's own properties and pool classes. Nothing is handed to the caller.
#pragma once

#include "framework/DaemonMain.h"

// The values that tell the two daemons apart; all texts are literals.
struct DKDaemonValues {
  const char* programName;
  const char* defaultConfigPath;
  // printf format of the "-v" line, with one %s for `version`.
  const char* versionFormat;
  const char* version;
};

// The sequence for `values` without the properties and pool factories.
DaemonSpec dkDaemonSpec(const DKDaemonValues& values);

// Runs the daemon with `Properties` (built from path and log) and `Pool` (built from
// the workers, listening socket, log and properties); returns main()'s exit status.
template <class Properties, class Pool>
[[nodiscard]] int runDKDaemon(const DKDaemonValues& values, int argc, char** argv) {
  DaemonSpec daemon = dkDaemonSpec(values);
  daemon.createProperties = [](const char* path, LogClient* log) -> DaemonProperties* {
    return new Properties(path, log);
  };
  daemon.createPool = [](int maxWorkers, InetSocket* listenSocket, LogClient* log,
                         DaemonProperties* properties) -> SocketPool* {
    return new Pool(maxWorkers, listenSocket, log, static_cast<Properties*>(properties));
  };
  return runDaemon(daemon, argc, argv);
}
