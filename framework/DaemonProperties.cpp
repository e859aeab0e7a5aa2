/*
 * Checks the values of the keys that every daemon shares and turns logType, logFile and logLevel
 * into calls on a LogClient; derived daemons call these from checkValues and configureLog.
 */
#include "framework/DaemonProperties.h"

#include "framework/LogClient.h"
#include "framework/Utils.h"

namespace {

// What a logFile key stands for when the file gives it no value: its default.
constexpr const char* kDefaultLogFile = "none";

}  // namespace

// applyLogSettings picks a log type by its second letter, not by its place here, so the order of
// these words does not matter.
const char* DaemonProperties::logValues[] = {"system", "file", "stdout", nullptr};

int DaemonProperties::checkCommonKeys() {
  using Check = PropertyTable::Check;
  static constexpr Check checks[] = {
      Check::address(kBindIpKey),
      Check::number(kBindPortKey, PropertyTable::kPortRange),
      Check::choice(kLogTypeKey, logValues),
      Check::number(kLogLevelKey, PropertyTable::kLogLevelRange),
  };
  return PropertyTable::runChecks(*this, checks);
}

void DaemonProperties::applyLogSettings(LogClient* log) {
  const char* type = getProperty(kLogTypeKey);
  // The three words differ in their second letter; checkValues has validated them.
  if (type != nullptr && type[0] != '\0') {
    // The type[0] test above makes type[1] safe to read; OR-ing 0x20 lowers an ASCII capital, so
    // "STDOUT" gives 'T' | 0x20 = 't' and acts like "stdout".
    switch (type[1] | 0x20) {
      case 't':
        log->setLogType(LogClient::kStdout, nullptr);
        break;
      case 'y':
        log->setLogType(LogClient::kSyslog, nullptr);
        break;
      case 'i': {
        const char* file = getProperty(kLogFileKey);
        log->setLogType(LogClient::kFile, file != nullptr ? file : kDefaultLogFile);
        break;
      }
      default:
        break;
    }
  }
  // Only a result other than kInvalidNumber changes the level; otherwise the log keeps the one it
  // had.
  unsigned level =
      Utils::isNumberInInterval(getProperty(kLogLevelKey), PropertyTable::kLogLevelRange.low,
                                PropertyTable::kLogLevelRange.high);
  if (level != Utils::kInvalidNumber) log->setLogLevel(level);
}
