// zuvmilter: bridges the mail server's filter requests to an external milter.
#include <cstdio>

#include "framework/DaemonMain.h"
#include "milter/MilterProperties.h"
#include "milter/MilterSocketPool.h"

namespace {

constexpr const char* kProgram = "zuvmilter";
constexpr const char* kVersion = "6.2.2 (Linux/i686)";

void printVersion() { printf("ZUVANE Milter Filtering Daemon version: %s\n", kVersion); }

void printUsage() {
  printf("Usage: zuvmilter [options]\n");
  printf("options:\n");
  printf("    -h         displays this help message\n");
  printf("    -v         displays the version\n");
  printf("    -f         run in foreground\n");
  printf("    -u <user>  run as user. DEFAULT: 'zuvane'\n");
  printf("    -g <group> run as group. DEFAULT: 'zuvane'\n");
  printf("    -c <path>: path to the configuration file\n");
  printf("               DEFAULT: /etc/opt/zuvane/zuvmilter.conf\n");
}

}  // namespace

// Fills a DaemonSpec with the milter's name, default configuration path, print callbacks and two
// factories, then hands it and the command line to runDaemon, whose result becomes the exit
// status.
int main(int argc, char** argv) {
  DaemonSpec daemon;
  daemon.programName = kProgram;
  daemon.defaultConfigPath = "/etc/opt/zuvane/zuvmilter.conf";
  daemon.printVersion = printVersion;
  daemon.printUsage = printUsage;
  daemon.createProperties = [](const char* path, LogClient* log) -> DaemonProperties* {
    return new MilterProperties(path, log);
  };
  // The static_cast to MilterProperties is valid only if the properties passed in are the object
  // that createProperties above returned.
  daemon.createPool = [](int maxWorkers, InetSocket* listenSocket, LogClient* log,
                         DaemonProperties* properties) -> SocketPool* {
    return new MilterSocketPool(maxWorkers, listenSocket, log,
                                static_cast<MilterProperties*>(properties));
  };
  return runDaemon(daemon, argc, argv);
}
