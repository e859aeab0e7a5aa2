/*
 * Defines the verifying daemon's key names, their defaults and its allowed action values, and
 * checks the loaded values in a fixed order. The common keys are checked first, then addAuthHeader
 * as yes or no, then each of the six action keys against actionValues, then rwTimeout and
 * processingThreads as numbers in their ranges. The first check that fails ends the run with -1.
 */
#include "dkdaemons/DKProperties.h"

#include "framework/PropertyTable.h"

constexpr const char* DKProperties::attributes[] = {
    "bindIp",          "bindPort",          "logType",
    "logLevel",        "logFile",           "addAuthHeader",
    "actionOnPass",    "actionOnFail",      "actionOnSoftFail",
    "actionOnNeutral", "actionOnTempError", "actionOnPermError",
    "rwTimeout",       "processingThreads", nullptr};
// Parallel to attributes: entry i is the default of key i, so bindPort defaults to "1982" and
// processingThreads to "16".
const char* const DKProperties::defaults[] = {"",      "1982",  "system", "2",     "none",
                                              "yes",   "pass",  "match",  "match", "pass",
                                              "error", "match", "400",    "16",    nullptr};
const char* DKProperties::actionValues[] = {"pass", "match", "error", "discard", nullptr};
// Six action keys, ids 6 through 11 (ACTION_ON_PASS to ACTION_ON_PERM_ERROR), which the check loop
// walks.
const unsigned DKProperties::actionCount = 6;

DKProperties::DKProperties(const char* path, LogClient* log)
    : DKDaemonProperties(path, log, attributes, defaults) {}

DKProperties::~DKProperties() = default;

int DKProperties::checkValues() {
  // The table begins with the keys that every daemon has.
  static_assert(areCommonKeys(attributes, BIND_IP, BIND_PORT, LOG_TYPE, LOG_LEVEL, LOG_FILE));
  using Check = PropertyTable::Check;
  if (checkCommonKeys() != 0) return -1;
  if (!PropertyTable::passes(*this, Check::choice(ADD_AUTH_HEADER, yesnoValues))) return -1;
  // With ACTION_ON_PASS = 6, the loop covers ids 6 to 11 and stops before RW_TIMEOUT at 12.
  for (unsigned id = ACTION_ON_PASS; id < ACTION_ON_PASS + actionCount; ++id) {
    if (!PropertyTable::passes(*this, Check::choice(id, actionValues))) return -1;
  }
  static constexpr Check trailing[] = {
      Check::number(RW_TIMEOUT, PropertyTable::kTimeoutRange),
      Check::number(PROCESSING_THREADS, PropertyTable::kThreadRange),
  };
  return PropertyTable::runChecks(*this, trailing);
}
