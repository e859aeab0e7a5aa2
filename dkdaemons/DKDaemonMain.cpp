/*
 * Fills in the framework's daemon description with the parts that both DomainKeys daemons share.
 * The version and usage printers are built from the caller's values. A start-up step initializes
 * the DomainKeys library and logs when that fails or leaves no handle. A shut-down step then
 * releases the library again.
 */
#include "dkdaemons/DKDaemonMain.h"

#include <cstdio>

#include "dkdaemons/DKEngine.h"
#include "framework/LogClient.h"

DaemonSpec dkDaemonSpec(const DKDaemonValues& values) {
  DaemonSpec daemon;
  daemon.programName = values.programName;
  daemon.defaultConfigPath = values.defaultConfigPath;
  // The lambdas capture the values by copy, so the printers still work after this call returns.
  daemon.printVersion = [values] { std::printf(values.versionFormat, values.version); };
  daemon.printUsage = [values] {
    std::printf("Usage: %s [options]\n"
                "options:\n"
                "    -h         displays this help message\n"
                "    -v         displays the version\n"
                "    -f         run in foreground\n"
                "    -u <user>  run as user. DEFAULT: 'zuvane'\n"
                "    -g <group> run as group. DEFAULT: 'zuvane'\n"
                "    -c <path>: path to the configuration file\n"
                "               DEFAULT: %s\n",
                values.programName, values.defaultConfigPath);
  };
  daemon.prepareProcess = [](LogClient* log) {
    // Without a handle every request to sign or verify is answered with an error.
    if (DKEngine::init() != 0 || DKEngine::getDKLib() == nullptr) {
      log->logError("Could not initialize the DomainKeys library");
    }
  };
  daemon.releaseProcess = [] { DKEngine::cleanup(); };
  return daemon;
}
