// zuvtestd: a small daemon built on the framework for the end-to-end tests of the
// start-up sequence. It answers "PING" with "PONG", "IDEN" with its process identity
// and working directory, "SLOW" after the configured delay, and "NOTE <n>" after
// logging n information lines (1 when n is not given).
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/DaemonMain.h"
#include "framework/DaemonProperties.h"
#include "framework/InetSocket.h"
#include "framework/LogClient.h"
#include "framework/PropertyTable.h"
#include "framework/SocketJob.h"
#include "framework/SocketPool.h"
#include "framework/Utils.h"

namespace {

// The table begins with the keys that every daemon has.
enum Key : unsigned {
  kBindIp,
  kBindPort,
  kLogType,
  kLogLevel,
  kLogFile,
  kProcessingThreads,
  kAnswerDelay,
};
constexpr const char* kKeyNames[] = {"bindIp",  "bindPort",          "logType",     "logLevel",
                                     "logFile", "processingThreads", "answerDelay", nullptr};
const char* const kKeyDefaults[] = {"", "1980", "syslog", "1", "", "16", "0", nullptr};
static_assert(DaemonProperties::areCommonKeys(kKeyNames, kBindIp, kBindPort, kLogType, kLogLevel,
                                              kLogFile));
// The longest answer delay, in milliseconds.
constexpr PropertyTable::Range kDelayRange{0, 60000};

class TestProperties : public DaemonProperties {
 public:
  using DaemonProperties::DaemonProperties;

  int getAttrId(const char* name, unsigned& id) override { return table.find(name, id); }

  int setDefaults() override {
    table.storeDefaults(*this);
    return 0;
  }

  int checkValues() override {
    using Check = PropertyTable::Check;
    static const char* logTypes[] = {"syslog", "file", "stdout", nullptr};
    static constexpr Check checks[] = {
        Check::address(kBindIp),
        Check::number(kBindPort, PropertyTable::kPortRange),
        Check::number(kProcessingThreads, PropertyTable::kThreadRange),
        Check::choice(kLogType, logTypes),
        Check::number(kLogLevel, PropertyTable::kLogLevelRange),
        Check::number(kAnswerDelay, kDelayRange),
    };
    return PropertyTable::runChecks(*this, checks);
  }

  void configureLog(LogClient* log) override { applyLogSettings(log); }

 private:
  static constexpr PropertyTable table{kKeyNames, kKeyDefaults};
};

class TestJob : public SocketJob {
 public:
  using SocketJob::SocketJob;

  void execute(InetSocket* connection) override {
    char line[2048];
    int n = connection->recv(line, 2047, 0, 2000);
    if (n <= 0) return;
    line[n] = '\0';
    char answer[4200];
    if (strncasecmp(line, "PING", 4) == 0) {
      snprintf(answer, sizeof(answer), "PONG\r\n");
    } else if (strncasecmp(line, "IDEN", 4) == 0) {
      char cwd[4096];
      if (getcwd(cwd, sizeof(cwd)) == nullptr) strcpy(cwd, "?");
      snprintf(answer, sizeof(answer), "PASS: pid=%d uid=%d gid=%d cwd=%s\r\n",
               static_cast<int>(getpid()), static_cast<int>(getuid()), static_cast<int>(getgid()),
               cwd);
    } else if (strncasecmp(line, "SLOW", 4) == 0) {
      unsigned delay = Utils::isNumberInInterval(properties->getProperty(kAnswerDelay),
                                                 kDelayRange.low, kDelayRange.high);
      // Tells the tests that a worker serves the request now.
      log->logInfo("Slow request taken");
      Thread::sleep(delay);
      // Touches the shared objects after the delay: the log and the properties.
      log->logInfo("Slow request done");
      snprintf(answer, sizeof(answer), "PASS: slow %s\r\n", properties->getProperty(kBindIp));
    } else if (strncasecmp(line, "NOTE", 4) == 0) {
      unsigned count = 1;
      if (n > 5) {
        char* argument = line + 5;
        argument[strcspn(argument, "\r\n")] = '\0';
        count = Utils::isNumberInInterval(argument, 1, 1000000);
        if (count == Utils::kInvalidNumber) count = 1;
      }
      for (unsigned i = 1; i <= count; ++i) log->logInfo("Note %u of %u", i, count);
      snprintf(answer, sizeof(answer), "PASS: noted %u\r\n", count);
    } else {
      snprintf(answer, sizeof(answer), "ERROR: Unknown command\r\n");
    }
    int length = static_cast<int>(strlen(answer));
    if (connection->send(answer, length, 0, 2000) != length) {
      log->logError("Error while writing socket");
    }
  }
};

class TestPool : public SocketPool {
 public:
  TestPool(int maxWorkers, InetSocket* listenSocket, LogClient* log, DaemonProperties* properties)
      : SocketPool(maxWorkers, listenSocket, log), properties(properties) {}
  SocketJob* createJob() override { return new TestJob(log, properties, this); }

 private:
  DaemonProperties* properties;
};

}  // namespace

int main(int argc, char** argv) {
  // Shows the tests whether the process ended through the exit handlers.
  atexit([] { fputs("zuvtestd: exit handlers ran\n", stderr); });
  DaemonSpec spec;
  spec.programName = "zuvtestd";
  spec.defaultConfigPath = "/etc/opt/zuvane/zuvtestd.conf";
  spec.printVersion = [] { printf("Zuvane test daemon version: %s\n", "1.0"); };
  spec.printUsage = [] { printf("Usage: zuvtestd [-c config] [-u user] [-g group] [-f] [-v]\n"); };
  spec.createProperties = [](const char* path, LogClient* log) -> DaemonProperties* {
    return new TestProperties(path, log);
  };
  spec.createPool = [](int maxWorkers, InetSocket* listenSocket, LogClient* log,
                       DaemonProperties* properties) -> SocketPool* {
    return new TestPool(maxWorkers, listenSocket, log, properties);
  };
  // Lets the tests keep the process alive after the shut-down sequence, so that a
  // request still running then shows whether it can use what it needs.
  spec.beforeEarlyEnd = [] {
    if (const char* linger = getenv("ZUVTESTD_LINGER_MS")) {
      usleep(static_cast<useconds_t>(atoi(linger)) * 1000);
    }
  };
  return runDaemon(spec, argc, argv);
}
