#include "setup/ops/WizardLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <syslog.h>

#include "framework/Utils.h"

namespace {

// Longest text of one message, as in the daemons' log.
constexpr int kMaxText = 1022;

// Writes the C1 control bytes (0x80 to 0x9f, which a terminal may take as the start of a
// control sequence) of `text` in octal, "#200" for 0x80, as the other control bytes are
// written; the rest is copied. The result is cut to `room` characters.
std::string escapeC1(const char* text, std::size_t room) {
  std::string out;
  for (; *text != '\0' && out.size() < room; ++text) {
    unsigned char byte = static_cast<unsigned char>(*text);
    if (byte < 0x80 || byte > 0x9f) {
      out += static_cast<char>(byte);
      continue;
    }
    if (out.size() + 4 > room) break;
    out += '#';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
  }
  return out;
}

}  // namespace

void logWizardError(const char* format, ...) {
  char text[kMaxText + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char escaped[kMaxText + 1];
  escaped[Utils::copyEscaped(escapeC1(text, kMaxText).c_str(), escaped, kMaxText)] = '\0';
  ::openlog("WIZARD", LOG_NDELAY, LOG_USER);
  ::syslog(LOG_ERR, "%s", escaped);
  ::closelog();
}
