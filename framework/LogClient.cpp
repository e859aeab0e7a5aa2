#include "framework/LogClient.h"

#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "framework/Utils.h"

namespace {

constexpr int kTextBuffer = 1024;
constexpr int kLineBuffer = 1024;

// The local time as ctime prints it, without its newline, into `out` (>= 26 bytes).
void timeText(char* out) {
  time_t now = time(nullptr);
  if (ctime_r(&now, out) == nullptr) {
    out[0] = '\0';
    return;
  }
  size_t length = strlen(out);
  if (length > 0) out[length - 1] = '\0';
}

}  // namespace

LogClient::LogClient(const char* name) : file(nullptr), name(name), level(1), type(kSyslog) {
  openlog(name, LOG_CONS | LOG_PID, LOG_DAEMON);
}

LogClient::~LogClient() {
  if (file != nullptr) {
    FILE* closing = file;
    file = nullptr;
    if (fclose(closing) != 0) {
      int error = errno;
      setLogType(kSyslog, nullptr);
      logError("Could not close log file: %d", error);
    }
  }
}

void LogClient::setLogType(unsigned newType, const char* path) {
  if (newType == type.load()) return;
  switch (newType) {
    case kFile: {
      FILE* opened = fopen(path, "a");
      if (opened == nullptr) {
        int error = errno;
        file = nullptr;
        logError("Could not open log file: %s: %d", path, error);
        return;
      }
      file = opened;
      closelog();
      type.store(kFile);
      return;
    }
    case kSyslog:
      openlog(name, LOG_CONS | LOG_PID, LOG_DAEMON);
      type.store(kSyslog);
      return;
    case kStdout:
      closelog();
      type.store(kStdout);
      return;
    default:
      type.store(newType);
      return;
  }
}

void LogClient::setLogLevel(unsigned newLevel) { level = newLevel; }

void LogClient::formatAndWrite(const char* levelWord, const char* format, va_list args) {
  char text[kTextBuffer];
  vsnprintf(text, kTextBuffer - 1, format, args);
  logMessage(text, levelWord);
}

void LogClient::logInfo(const char* format, ...) {
  if (level < 2) return;
  va_list args;
  va_start(args, format);
  formatAndWrite("INFO", format, args);
  va_end(args);
}

void LogClient::logWarning(const char* format, ...) {
  if (level < 1) return;
  va_list args;
  va_start(args, format);
  formatAndWrite("WARNING", format, args);
  va_end(args);
}

void LogClient::logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatAndWrite("ERROR", format, args);
  va_end(args);
}

void LogClient::logMessage(const char* text, const char* levelWord) {
  // Read the sink once, so a concurrent switch to the system log leaves this
  // message whole on one of the two.
  unsigned sink = type.load();
  if (sink == kSyslog) {
    int priority;
    switch (levelWord[0]) {
      case 'I': priority = LOG_INFO; break;
      case 'W': priority = LOG_WARNING; break;
      case 'E': priority = LOG_ERR; break;
      default: return;
    }
    char entry[kLineBuffer];
    int length = snprintf(entry, kMaxLine + 1, "%s:", levelWord);
    if (length < 0) return;
    if (length > kMaxLine) length = kMaxLine;
    length += static_cast<int>(Utils::copyEscaped(text, entry + length, kMaxLine - length));
    entry[length] = '\0';
    syslog(priority, "%s", entry);
    return;
  }
  if (sink != kFile && sink != kStdout) return;

  char when[32];
  timeText(when);
  if (sink == kStdout) {
    char clean[kLineBuffer];
    clean[Utils::copyEscaped(text, clean, kMaxLine)] = '\0';
    printf("%s %s:[%s] %s\r\n", when, name, levelWord, clean);
    return;
  }

  char line[kLineBuffer];
  int length = snprintf(line, sizeof(line), "%s %s:[%s] ", when, name, levelWord);
  if (length < 0) return;
  if (length > kMaxLine - 2) length = kMaxLine - 2;
  // Room for the text: the line with its CR LF stays within kMaxLine characters.
  size_t room = static_cast<size_t>(kMaxLine - 2 - length);
  length += static_cast<int>(Utils::copyEscaped(text, line + length, room));
  line[length++] = '\r';
  line[length++] = '\n';

  size_t written = fwrite(line, 1, static_cast<size_t>(length), file);
  if (written < static_cast<size_t>(length) || fflush(file) != 0) {
    int error = errno;
    setLogType(kSyslog, nullptr);
    char entry[kLineBuffer];
    snprintf(entry, kMaxLine + 1, "Could not write to log file: %d", error);
    syslog(LOG_ERR, "%s", entry);
  }
}
