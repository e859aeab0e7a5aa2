/*
 * Passes key-name lookup and the storing of defaults to a PropertyTable built from the derived
 * class's parallel key and default tables, and leaves the log set-up to the base class.
 */
#include "dkdaemons/DKDaemonProperties.h"

const char* DKDaemonProperties::yesnoValues[] = {"yes", "no", nullptr};

DKDaemonProperties::DKDaemonProperties(const char* path, LogClient* log,
                                       const char* const* attributes, const char* const* defaults)
    : DaemonProperties(path, log), table(attributes, defaults) {}

int DKDaemonProperties::getAttrId(const char* name, unsigned& id) { return table.find(name, id); }

int DKDaemonProperties::setDefaults() {
  table.storeDefaults(*this);
  return 0;
}

void DKDaemonProperties::configureLog(LogClient* log) { applyLogSettings(log); }
