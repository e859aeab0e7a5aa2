// The properties of one daemon program: the configuration store plus the checks of
// its values and the set-up of the log from them. Each daemon derives its own class.
#pragma once

#include <iterator>
#include <string_view>

#include "framework/ConfigProperties.h"
#include "framework/PropertyTable.h"

class LogClient;

class DaemonProperties : public ConfigProperties {
 public:
  DaemonProperties(const char* path, LogClient* log) : ConfigProperties(path, log) {}

  // 0 when every configured value passes its check (the caller logs the failure).
  [[nodiscard]] virtual int checkValues() = 0;
  // Applies the configured log type, file and level to `log`.
  virtual void configureLog(LogClient* log) = 0;

  // The log types that a logType value may name, ended by a null entry.
  static const char* logValues[];

  // The keys that begin the table of every daemon, at these ids: the listening address
  // and port, the log type and level, and the log file.
  static constexpr unsigned kBindIpKey = 0;
  static constexpr unsigned kBindPortKey = 1;
  static constexpr unsigned kLogTypeKey = 2;
  static constexpr unsigned kLogLevelKey = 3;
  static constexpr unsigned kLogFileKey = 4;
  // Their names, in id order.
  static constexpr const char* kCommonKeyNames[] = {"bindIp", "bindPort", "logType", "logLevel",
                                                    "logFile"};
  // Whether a table gives those keys these ids and `names` (the table's key names in id
  // order) these names: a derived class asserts it of its own.
  static constexpr bool areCommonKeys(const char* const* names, unsigned bindIp, unsigned bindPort,
                                      unsigned logType, unsigned logLevel, unsigned logFile) {
    if (bindIp != kBindIpKey || bindPort != kBindPortKey || logType != kLogTypeKey ||
        logLevel != kLogLevelKey || logFile != kLogFileKey) {
      return false;
    }
    for (unsigned id = 0; id < std::size(kCommonKeyNames); ++id) {
      if (names[id] == nullptr || std::string_view(names[id]) != kCommonKeyNames[id]) return false;
    }
    return true;
  }

 protected:
  // The checks that every daemon's checkValues runs first, in this order: bindIp a dotted
  // address, bindPort a port, logType one of logValues, logLevel a log level (logFile is
  // not checked). 0, or -1 at the first that fails.
  [[nodiscard]] int checkCommonKeys();
  // The log set-up that every daemon's configureLog does, from the common keys logType
  // (acted on by the second letter of "system", "file" or "stdout"), logFile and
  // logLevel. A log file key written without a value means its default, "none".
  void applyLogSettings(LogClient* log);
};
