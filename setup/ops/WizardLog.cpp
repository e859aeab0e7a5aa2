#include "setup/ops/WizardLog.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

#include "framework/Utils.h"

namespace {

// Longest text of one message, as in the daemons' log.
constexpr int kMaxText = 1022;

}  // namespace

void logWizardError(const char* format, ...) {
  char text[kMaxText + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char escaped[kMaxText + 1];
  // The wizard logs paths and its own words, so C1 control bytes are escaped as well.
  escaped[Utils::copyEscaped(text, escaped, kMaxText, true)] = '\0';
  ::openlog("WIZARD", LOG_NDELAY, LOG_USER);
  ::syslog(LOG_ERR, "%s", escaped);
  ::closelog();
}
