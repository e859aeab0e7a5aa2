// The configuration of the verifying daemon: its key table with defaults, the checks of
// its values and the six result actions; name lookup, defaults and the log set-up are
// DKDaemonProperties'.
#pragma once

#include "dkdaemons/DKDaemonProperties.h"

class LogClient;

class DKProperties : public DKDaemonProperties {
 public:
  DKProperties(const char* path, LogClient* log);
  ~DKProperties() override;

  // 0 when every value passes its check, -1 at the first that fails (nothing logged).
  [[nodiscard]] int checkValues() override;

  static const char* const attributes[];
  static const char* const defaults[];
  static const char* actionValues[];
  static const unsigned actionCount;

  enum Id : unsigned {
    BIND_IP,
    BIND_PORT,
    LOG_TYPE,
    LOG_LEVEL,
    LOG_FILE,
    ADD_AUTH_HEADER,
    ACTION_ON_PASS,
    ACTION_ON_FAIL,
    ACTION_ON_SOFT_FAIL,
    ACTION_ON_NEUTRAL,
    ACTION_ON_TEMP_ERROR,
    ACTION_ON_PERM_ERROR,
    RW_TIMEOUT,
    PROCESSING_THREADS,
  };
};
