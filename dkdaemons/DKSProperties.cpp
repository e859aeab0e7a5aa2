#include "dkdaemons/DKSProperties.h"

#include "framework/PropertyTable.h"

// The table begins with the keys that every daemon has, where the framework reads them.
static_assert(DKSProperties::BIND_IP == DKSProperties::kBindIpKey &&
                  DKSProperties::BIND_PORT == DKSProperties::kBindPortKey &&
                  DKSProperties::LOG_TYPE == DKSProperties::kLogTypeKey &&
                  DKSProperties::LOG_LEVEL == DKSProperties::kLogLevelKey &&
                  DKSProperties::LOG_FILE == DKSProperties::kLogFileKey);

const char* const DKSProperties::attributes[] = {
    "bindIp",     "bindPort",       "logType",       "logLevel",           "logFile",
    "rwTimeout",  "privateKeyPath", "selector",      "canonicalization",   "removeHeaders",
    "processingThreads", nullptr};
const char* const DKSProperties::defaults[] = {
    "", "1983", "system", "2", "none", "400", "", "", "nofws", "no", "16", nullptr};
const char* DKSProperties::canonicalValues[] = {"simple", "nofws", nullptr};

DKSProperties::DKSProperties(const char* path, LogClient* log)
    : DKDaemonProperties(path, log, attributes, defaults) {}

DKSProperties::~DKSProperties() = default;

int DKSProperties::checkValues() {
  using Check = PropertyTable::Check;
  static constexpr Check checks[] = {
      Check::number(RW_TIMEOUT, PropertyTable::kTimeoutRange),
      Check::notEmpty(PRIVATE_KEY_PATH),
      Check::notEmpty(SELECTOR),
      Check::choice(CANONICALIZATION, canonicalValues),
      Check::choice(REMOVE_HEADERS, yesnoValues),
      Check::number(PROCESSING_THREADS, PropertyTable::kThreadRange),
  };
  if (checkCommonKeys() != 0) return -1;
  return PropertyTable::runChecks(*this, checks);
}
