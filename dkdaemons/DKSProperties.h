// The configuration of the signing daemon: its key table with defaults and checks, and
// the set-up of the log from it. The store owns every value text it hands out.
#pragma once

#include "framework/DaemonProperties.h"

class LogClient;

class DKSProperties : public DaemonProperties {
 public:
  DKSProperties(const char* path, LogClient* log);
  ~DKSProperties() override;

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
  static const char* canonicalValues[];

  enum Id : unsigned {
    BIND_IP, BIND_PORT, LOG_TYPE, LOG_LEVEL, LOG_FILE, RW_TIMEOUT, PRIVATE_KEY_PATH, SELECTOR,
    CANONICALIZATION, REMOVE_HEADERS, PROCESSING_THREADS,
  };
};
