/*
 * Binds zuvmilter's key names and default texts to a shared property table. That table finds keys,
 * stores defaults and checks values, and the getters read stored values back through it.
 */
#include "milter/MilterProperties.h"

#include "framework/PropertyTable.h"
#include "framework/Utils.h"

constexpr const char* MilterProperties::attributes[] = {
    "bindIp",       "bindPort", "logType",    "logLevel",          "logFile", "rwTimeout",
    "milterSocket", "milterIp", "milterPort", "processingThreads", nullptr};

// Each default sits at the same index as its key in attributes: milterPort, at index 8, defaults
// to "1990". The empty text for bindIp means it has no default.
const char* const MilterProperties::defaults[] = {"",     "1981",      "system", "2",  "none", "60",
                                                  "none", "127.0.0.1", "1990",   "16", nullptr};

namespace {
constexpr PropertyTable kTable(MilterProperties::attributes, MilterProperties::defaults);
}  // namespace

int MilterProperties::getAttrId(const char* name, unsigned& id) { return kTable.find(name, id); }

int MilterProperties::setDefaults() {
  kTable.storeDefaults(*this);
  return 0;
}

int MilterProperties::checkValues() {
  // The table begins with the keys that every daemon has.
  static_assert(areCommonKeys(attributes, kBindIp, kBindPort, kLogType, kLogLevel, kLogFile));
  using Check = PropertyTable::Check;
  // Only these four keys get range or address checks here; milterSocket is not checked.
  static constexpr Check checks[] = {
      Check::number(kRwTimeout, PropertyTable::kTimeoutRange),
      Check::address(kMilterIp),
      Check::number(kMilterPort, PropertyTable::kPortRange),
      Check::number(kProcessingThreads, PropertyTable::kThreadRange),
  };
  if (checkCommonKeys() != 0) return -1;
  return PropertyTable::runChecks(*this, checks);
}

void MilterProperties::configureLog(LogClient* log) { applyLogSettings(log); }

const char* MilterProperties::valueOf(const char* name) {
  return PropertyTable::valueOf(*this, name);
}

int MilterProperties::timeoutMs() {
  // Keys are matched without regard to case, so this finds rwTimeout. The default "60" gives 60000
  // ms.
  unsigned seconds = PropertyTable::numberOf(*this, "RWTimeout", PropertyTable::kTimeoutRange);
  return seconds == Utils::kInvalidNumber ? -1 : static_cast<int>(seconds) * 1000;
}
