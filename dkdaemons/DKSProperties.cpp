#include "dkdaemons/DKSProperties.h"

#include "dkdaemons/PropertyTable.h"

const char* DKSProperties::attributes[] = {
    "bindIp",     "bindPort",       "logType",       "logLevel",           "logFile",
    "rwTimeout",  "privateKeyPath", "selector",      "canonicalization",   "removeHeaders",
    "processingThreads", nullptr};
const char* DKSProperties::defaults[] = {
    "", "1983", "system", "2", "none", "400", "", "", "nofws", "no", "16", nullptr};
const char* DKSProperties::canonicalValues[] = {"simple", "nofws", nullptr};

DKSProperties::DKSProperties(const char* path, LogClient* log)
    : DKDaemonProperties(path, log, attributes, defaults) {}

DKSProperties::~DKSProperties() = default;

int DKSProperties::checkValues() {
  using dkprops::Check;
  static const Check checks[] = {
      {Check::Address, BIND_IP, 0, 0, nullptr},
      {Check::Number, BIND_PORT, 1, 65535, nullptr},
      {Check::Choice, LOG_TYPE, 0, 0, logValues},
      {Check::Number, LOG_LEVEL, 0, 2, nullptr},
      {Check::Number, RW_TIMEOUT, 1, 65535, nullptr},
      {Check::NotEmpty, PRIVATE_KEY_PATH, 0, 0, nullptr},
      {Check::NotEmpty, SELECTOR, 0, 0, nullptr},
      {Check::Choice, CANONICALIZATION, 0, 0, canonicalValues},
      {Check::Choice, REMOVE_HEADERS, 0, 0, yesnoValues},
      {Check::Number, PROCESSING_THREADS, 1, 128, nullptr},
  };
  return dkprops::runChecks(*this, checks, sizeof checks / sizeof checks[0]);
}
