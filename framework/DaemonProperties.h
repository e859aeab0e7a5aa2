// The properties of one daemon program: the configuration store plus the checks of
// its values and the set-up of the log from them. Each daemon derives its own class.
#pragma once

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

 protected:
  // The log set-up that every daemon's configureLog does, from the keys `typeId`
  // (acted on by the second letter of "system", "file" or "stdout"), `fileId` and
  // `levelId`. A log file key written without a value means its default, "none".
  void applyLogSettings(LogClient* log, unsigned typeId, unsigned fileId, unsigned levelId);
};
