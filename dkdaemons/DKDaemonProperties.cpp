#include "dkdaemons/DKDaemonProperties.h"

#include "dkdaemons/PropertyTable.h"

namespace {
// Ids of the log keys, the same in both daemons' tables.
const unsigned kLogType = 2;
const unsigned kLogLevel = 3;
const unsigned kLogFile = 4;
}  // namespace

const char* DKDaemonProperties::logValues[] = {"system", "file", "stdout", nullptr};
const char* DKDaemonProperties::yesnoValues[] = {"yes", "no", nullptr};

DKDaemonProperties::DKDaemonProperties(const char* path, LogClient* log,
                                       const char* const* attributes,
                                       const char* const* defaults)
    : DaemonProperties(path, log), attributeTable(attributes), defaultTable(defaults) {}

int DKDaemonProperties::getAttrId(const char* name, unsigned& id) {
  return dkprops::findAttribute(attributeTable, name, id);
}

int DKDaemonProperties::setDefaults() {
  return dkprops::storeDefaults(*this, attributeTable, defaultTable);
}

void DKDaemonProperties::configureLog(LogClient* log) {
  applyLogSettings(log, kLogType, kLogFile, kLogLevel);
}
