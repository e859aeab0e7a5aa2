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
  auto inRange = [this](unsigned id, unsigned low, unsigned high) {
    return Utils::isNumberInInterval(getProperty(id), low, high) != Utils::kInvalidNumber;
  };
  if (Utils::isValidAddress(getProperty(kBindIp)) != 0) return -1;
  if (!inRange(kBindPort, 1, 65535)) return -1;
  if (Utils::isValidChoice(getProperty(kLogType), logValues) != 0) return -1;
  if (!inRange(kLogLevel, 0, 2)) return -1;
  if (!inRange(kRwTimeout, 1, 65535)) return -1;
  if (Utils::isValidAddress(getProperty(kMilterIp)) != 0) return -1;
  if (!inRange(kMilterPort, 1, 65535)) return -1;
  if (!inRange(kProcessingThreads, 1, 128)) return -1;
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
