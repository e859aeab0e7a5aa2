// The configuration of zuvmilter: its key table with defaults, the checks of the
// loaded values and the set-up of the log. Texts returned stay owned by the store.
#pragma once

#include "framework/DaemonProperties.h"

class LogClient;

class MilterProperties : public DaemonProperties {
 public:
  // Attribute ids, in table order.
  enum Attr : unsigned {
    kBindIp = 0,
    kBindPort = 1,
    kLogType = 2,
    kLogLevel = 3,
    kLogFile = 4,
    kRwTimeout = 5,
    kMilterSocket = 6,
    kMilterIp = 7,
    kMilterPort = 8,
    kProcessingThreads = 9,
  };

  // Key names in id order, ending in a null entry.
  static const char* const attributes[];
  // Default texts in id order ("": no default), ending in a null entry.
  static const char* const defaults[];

  MilterProperties(const char* path, LogClient* log) : DaemonProperties(path, log) {}

  // Looks `name` up among the keys without regard to case: 0 and `id`, or -1.
  [[nodiscard]] int getAttrId(const char* name, unsigned& id) override;
  // Stores a copy of every default; bindIp has none. Returns 0.
  [[nodiscard]] int setDefaults() override;
  // 0 when every checked key holds a valid value, -1 at the first that does not.
  [[nodiscard]] int checkValues() override;
  // Applies logType, logFile and logLevel to `log`.
  void configureLog(LogClient* log) override;

  // The text of the key `name` (looked up like a file key), or null.
  const char* valueOf(const char* name);
  // The rwTimeout (configured in seconds) in milliseconds; -1, no limit, when it holds no
  // number within its range.
  int timeoutMs();
};
