// zuvdksd: the DomainKeys signing daemon. Signs the message files named in SIGN requests
// with the configured key and selector.
#include <cstdio>

#include "dkdaemons/DKSProperties.h"
#include "dkdaemons/DKSSocketPool.h"
#include "dkdaemons/DomainKeysSigner.h"
#include "framework/DaemonMain.h"
#include "framework/LogClient.h"

namespace {

void printVersion() {
  std::printf("ZUVANE DomainKeys Signer Daemon version: %s\n", "6.2.2 (Linux/i686)");
}

void printUsage() {
  std::printf(
      "Usage: zuvdksd [options]\n"
      "options:\n"
      "    -h         displays this help message\n"
      "    -v         displays the version\n"
      "    -f         run in foreground\n"
      "    -u <user>  run as user. DEFAULT: 'zuvane'\n"
      "    -g <group> run as group. DEFAULT: 'zuvane'\n"
      "    -c <path>: path to the configuration file\n"
      "               DEFAULT: /etc/opt/zuvane/zuvdksd.conf\n");
}

}  // namespace

int main(int argc, char** argv) {
  DaemonSpec daemon;
  daemon.programName = "zuvdksd";
  daemon.defaultConfigPath = "/etc/opt/zuvane/zuvdksd.conf";
  daemon.printVersion = printVersion;
  daemon.printUsage = printUsage;
  daemon.createProperties = [](const char* path, LogClient* log) -> DaemonProperties* {
    return new DKSProperties(path, log);
  };
  daemon.createPool = [](int maxWorkers, InetSocket* listenSocket, LogClient* log,
                       DaemonProperties* properties) -> SocketPool* {
    return new DKSSocketPool(maxWorkers, listenSocket, log,
                             static_cast<DKSProperties*>(properties));
  };
  daemon.prepareProcess = [](LogClient* log) {
    // Without a handle every SIGN request is answered with an error.
    if (DomainKeysSigner::init() != 0 || DomainKeysSigner::getDKLib() == nullptr) {
      log->logError("Could not initialize the DomainKeys library");
    }
  };
  daemon.releaseProcess = [] { DomainKeysSigner::cleanup(); };
  return runDaemon(daemon, argc, argv);
}
