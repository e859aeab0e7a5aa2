/*
 * Defines the signing daemon's key names, their defaults and its canonicalization choices, and
 * checks the loaded values. The common keys are checked first, then a fixed list in key order.
 * privateKeyPath and selector default to empty, so a configuration passes the notEmpty checks only
 * when it sets both.
 */
#include "dkdaemons/DKSProperties.h"

#include "framework/PropertyTable.h"

constexpr const char* DKSProperties::attributes[] = {
    "bindIp",           "bindPort",      "logType",           "logLevel",
    "logFile",          "rwTimeout",     "privateKeyPath",    "selector",
    "canonicalization", "removeHeaders", "processingThreads", nullptr};
// Parallel to attributes; canonicalization defaults to "nofws", which is one of canonicalValues.
const char* const DKSProperties::defaults[] = {"", "1983", "system", "2",  "none", "400",
                                               "", "",     "nofws",  "no", "16",   nullptr};
const char* DKSProperties::canonicalValues[] = {"simple", "nofws", nullptr};

DKSProperties::DKSProperties(const char* path, LogClient* log)
    : DKDaemonProperties(path, log, attributes, defaults) {}

DKSProperties::~DKSProperties() = default;

int DKSProperties::checkValues() {
  // The table begins with the keys that every daemon has.
  static_assert(areCommonKeys(attributes, BIND_IP, BIND_PORT, LOG_TYPE, LOG_LEVEL, LOG_FILE));
  using Check = PropertyTable::Check;
  // Built once and kept static, because every check here refers only to constant ids, ranges and
  // value lists.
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
