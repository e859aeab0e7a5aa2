#include "milter/MilterProperties.h"

#include <strings.h>

#include "framework/LogClient.h"
#include "framework/Utils.h"

const char* const MilterProperties::attributes[] = {
    "bindIp",   "bindPort",  "logType",    "logLevel",          "logFile", "rwTimeout",
    "milterSocket", "milterIp", "milterPort", "processingThreads", nullptr};

const char* const MilterProperties::defaults[] = {
    nullptr, "1981", "system", "2", "none", "60", "none", "127.0.0.1", "1990", "16", nullptr};

const char* MilterProperties::logValues[] = {"system", "file", "stdout", nullptr};

namespace {
constexpr unsigned kAttributeCount = 10;
constexpr unsigned kInvalidNumber = 4294967295u;
}  // namespace

int MilterProperties::getAttrId(const char* name, unsigned& id) {
  if (name == nullptr) return -1;
  for (unsigned i = 0; attributes[i] != nullptr; ++i) {
    if (strcasecmp(attributes[i], name) == 0) {
      id = i;
      return 0;
    }
  }
  return -1;
}

int MilterProperties::setDefaults() {
  for (unsigned i = 0; i < kAttributeCount; ++i) {
    if (defaults[i] != nullptr) addProperty(i, copyText(defaults[i]));
  }
  return 0;
}

int MilterProperties::checkValues() {
  if (Utils::isValidAddress(getProperty(kBindIp)) != 0) return -1;
  if (Utils::isNumberInInterval(getProperty(kBindPort), 1, 65535) == kInvalidNumber) return -1;
  if (Utils::isValidChoice(getProperty(kLogType), logValues) != 0) return -1;
  if (Utils::isNumberInInterval(getProperty(kLogLevel), 0, 2) == kInvalidNumber) return -1;
  if (Utils::isNumberInInterval(getProperty(kRwTimeout), 1, 65535) == kInvalidNumber) return -1;
  if (Utils::isValidAddress(getProperty(kMilterIp)) != 0) return -1;
  if (Utils::isNumberInInterval(getProperty(kMilterPort), 1, 65535) == kInvalidNumber) return -1;
  if (Utils::isNumberInInterval(getProperty(kProcessingThreads), 1, 128) == kInvalidNumber)
    return -1;
  return 0;
}

void MilterProperties::configureLog(LogClient* log) {
  applyLogSettings(log, kLogType, kLogFile, kLogLevel);
}

const char* MilterProperties::valueOf(const char* name) {
  unsigned id = 0;
  if (getAttrId(name, id) != 0) return nullptr;
  return getProperty(id);
}
