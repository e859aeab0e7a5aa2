// The configuration of the signing daemon: its key table with defaults and the checks of
// its values; name lookup, defaults and the log set-up are DKDaemonProperties'.
#pragma once

#include "dkdaemons/DKDaemonProperties.h"

class LogClient;

class DKSProperties : public DKDaemonProperties {
 public:
  DKSProperties(const char* path, LogClient* log);
  ~DKSProperties() override;

  // 0 when every value passes its check, -1 at the first that fails (nothing logged).
  [[nodiscard]] int checkValues() override;

  static const char* const attributes[];
  static const char* const defaults[];
  static const char* canonicalValues[];

  enum Id : unsigned {
    BIND_IP,
    BIND_PORT,
    LOG_TYPE,
    LOG_LEVEL,
    LOG_FILE,
    RW_TIMEOUT,
    PRIVATE_KEY_PATH,
    SELECTOR,
    CANONICALIZATION,
    REMOVE_HEADERS,
    PROCESSING_THREADS,
  };
};
