// What the properties of both DomainKeys daemons share: name lookup in the key table of
// the derived class, its defaults, the set-up of the log and the value lists of the
// checks. The tables are static arrays of the derived class; the store owns every value.
#pragma once

#include "framework/DaemonProperties.h"
#include "framework/PropertyTable.h"

class LogClient;

class DKDaemonProperties : public DaemonProperties {
 public:
  // 0 and the id of the key named `name` (any case), or -1 with `id` unchanged.
  [[nodiscard]] int getAttrId(const char* name, unsigned& id) override;
  // Puts every default value into the store; returns 0.
  [[nodiscard]] int setDefaults() override;
  // Selects the log sink and level from logType, logFile and logLevel.
  void configureLog(LogClient* log) override;

  static const char* yesnoValues[];

 protected:
  // `attributes` and `defaults` are parallel null-ended tables whose first five keys are
  // the common keys of DaemonProperties.
  DKDaemonProperties(const char* path, LogClient* log, const char* const* attributes,
                     const char* const* defaults);

 private:
  PropertyTable table;
};
