// The configuration of the verifying daemon: its key table with defaults and checks, the
// six result actions, and the set-up of the log. The store owns every value text.
#pragma once

#include "framework/DaemonProperties.h"

class LogClient;

class DKProperties : public DaemonProperties {
 public:
  DKProperties(const char* path, LogClient* log);
  ~DKProperties() override;

  // 0 and the id of the key named `name` (any case), or -1 with `id` unchanged.
  int getAttrId(const char* name, unsigned& id) override;
  // Puts every default value into the store; returns 0.
  int setDefaults() override;

  // 0 when every value passes its check, -1 at the first that fails (nothing logged).
  int checkValues() override;
  // Selects the log sink and level from logType, logFile and logLevel.
  void configureLog(LogClient* log) override;

  static const char* attributes[];
  static const char* defaults[];
  static const char* logValues[];
  static const char* yesnoValues[];
  static const char* actionValues[];
  static const unsigned actionCount;

  enum Id : unsigned {
    BIND_IP, BIND_PORT, LOG_TYPE, LOG_LEVEL, LOG_FILE, ADD_AUTH_HEADER, ACTION_ON_PASS,
    ACTION_ON_FAIL, ACTION_ON_SOFT_FAIL, ACTION_ON_NEUTRAL, ACTION_ON_TEMP_ERROR,
    ACTION_ON_PERM_ERROR, RW_TIMEOUT, PROCESSING_THREADS,
  };
};
