// zuvdkd: the DomainKeys verifying daemon. Verifies the message files named in VERI requests
// and answers with the action configured for the result.
#include <cstdio>

#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKSocketPool.h"
#include "dkdaemons/DomainKeysVerifier.h"
#include "framework/DaemonMain.h"
#include "framework/LogClient.h"

namespace {

void printVersion() {
  std::printf("ZUVANE DomainKeys Verifyer Daemon version: %s\n", "6.0.0 (Linux/i686)");
}

void printUsage() {
  std::printf(
      "Usage: zuvdkd [options]\n"
      "options:\n"
      "    -h         displays this help message\n"
      "    -v         displays the version\n"
      "    -f         run in foreground\n"
      "    -u <user>  run as user. DEFAULT: 'zuvane'\n"
      "    -g <group> run as group. DEFAULT: 'zuvane'\n"
      "    -c <path>: path to the configuration file\n"
      "               DEFAULT: /etc/opt/zuvane/zuvdkd.conf\n");
}

}  // namespace

int main(int argc, char** argv) {
  DaemonSpec daemon;
  daemon.programName = "zuvdkd";
  daemon.defaultConfigPath = "/etc/opt/zuvane/zuvdkd.conf";
  daemon.printVersion = printVersion;
  daemon.printUsage = printUsage;
  daemon.createProperties = [](const char* path, LogClient* log) -> DaemonProperties* {
    return new DKProperties(path, log);
  };
  daemon.createPool = [](int maxWorkers, InetSocket* listenSocket, LogClient* log,
                       DaemonProperties* properties) -> SocketPool* {
    return new DKSocketPool(maxWorkers, listenSocket, log,
                             static_cast<DKProperties*>(properties));
  };
  daemon.prepareProcess = [](LogClient* log) {
    // Without a handle every VERI request is answered with an error.
    if (DomainKeysVerifier::init() != 0 || DomainKeysVerifier::getDKLib() == nullptr) {
      log->logError("Could not initialize the DomainKeys library");
    }
  };
  daemon.releaseProcess = [] { DomainKeysVerifier::cleanup(); };
  return runDaemon(daemon, argc, argv);
}
