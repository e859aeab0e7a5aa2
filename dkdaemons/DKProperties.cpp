#include "dkdaemons/DKProperties.h"

#include "dkdaemons/PropertyTable.h"

const char* DKProperties::attributes[] = {
    "bindIp",           "bindPort",          "logType",          "logLevel",
    "logFile",          "addAuthHeader",     "actionOnPass",     "actionOnFail",
    "actionOnSoftFail", "actionOnNeutral",   "actionOnTempError", "actionOnPermError",
    "rwTimeout",        "processingThreads", nullptr};
const char* DKProperties::defaults[] = {
    "", "1982", "system", "2", "none", "yes", "pass", "match", "match", "pass", "error", "match",
    "400", "16", nullptr};
const char* DKProperties::actionValues[] = {"pass", "match", "error", "discard", nullptr};
const unsigned DKProperties::actionCount = 6;

DKProperties::DKProperties(const char* path, LogClient* log)
    : DKDaemonProperties(path, log, attributes, defaults) {}

DKProperties::~DKProperties() = default;

int DKProperties::checkValues() {
  using dkprops::Check;
  static const Check leading[] = {
      {Check::Address, BIND_IP, 0, 0, nullptr},
      {Check::Number, BIND_PORT, 1, 65535, nullptr},
      {Check::Choice, LOG_TYPE, 0, 0, logValues},
      {Check::Number, LOG_LEVEL, 0, 2, nullptr},
      {Check::Choice, ADD_AUTH_HEADER, 0, 0, yesnoValues},
  };
  if (dkprops::runChecks(*this, leading, sizeof leading / sizeof leading[0]) != 0) return -1;
  for (unsigned id = ACTION_ON_PASS; id < ACTION_ON_PASS + actionCount; ++id) {
    const Check action = {Check::Choice, id, 0, 0, actionValues};
    if (dkprops::runChecks(*this, &action, 1) != 0) return -1;
  }
  static const Check trailing[] = {
      {Check::Number, RW_TIMEOUT, 1, 65535, nullptr},
      {Check::Number, PROCESSING_THREADS, 1, 128, nullptr},
  };
  return dkprops::runChecks(*this, trailing, sizeof trailing / sizeof trailing[0]);
}
