/*
 * Builds queue records in the logging thread: a system-log datagram, a timestamped file or
 * standard-output line ending in CR LF, a standard-error echo, a control record, or the notice of
 * dropped lines. Each header states the op, the target descriptor, the priority and the byte count
 * of its line. Message text is copied through Utils::copyEscaped into room that is clamped so
 * every line fits kLineBuffer.
 */
#include "framework/LogRecord.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "framework/LogClient.h"
#include "framework/SystemLog.h"
#include "framework/Utils.h"

namespace {

// The local time as ctime prints it, without its newline, into `out` (>= 26 bytes).
void timeText(char* out) {
  time_t now = time(nullptr);
  // ctime_r ends its text with a newline, which is cut; on failure the time is empty and the line
  // starts with a space.
  if (ctime_r(&now, out) == nullptr) {
    out[0] = '\0';
    return;
  }
  size_t length = strlen(out);
  if (length > 0) out[length - 1] = '\0';
}

uint8_t priorityOf(const char* levelWord) {
  // Only the first letter counts: "ERROR" and "E" both give LOG_ERR.
  switch (levelWord[0]) {
    case 'I':
      return LOG_INFO;
    case 'W':
      return LOG_WARNING;
    case 'E':
      return LOG_ERR;
    default:
      return LogRecord::kNoPriority;
  }
}

}  // namespace

// LogSinks uses this to turn a file line back into a system-log entry.
const char* LogRecord::wordOf(uint8_t priority) {
  switch (priority) {
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    default:
      return "ERROR";
  }
}

bool LogRecord::makeLine(unsigned sink, const char* name, int fileFd, const char* text,
                         const char* levelWord) {
  header = Header{};
  header.priority = priorityOf(levelWord);
  if (sink == LogClient::kSyslog) {
    // A word with another first letter is not written to the system log.
    if (header.priority == kNoPriority) return false;
    char entry[LogClient::kMaxLine + 1];
    int length = snprintf(entry, sizeof entry, "%s:", levelWord);
    if (length < 0) return false;
    // snprintf returns the length it would have written, which can exceed the buffer.
    if (length > LogClient::kMaxLine) length = LogClient::kMaxLine;
    length +=
        static_cast<int>(Utils::copyEscaped(text, entry + length, LogClient::kMaxLine - length));
    header.op = kOpSyslog;
    header.size = static_cast<uint16_t>(SystemLog::format(line, kLineBuffer, name, header.priority,
                                                          entry, static_cast<size_t>(length)));
    return true;
  }
  if (sink != LogClient::kFile && sink != LogClient::kStdout) return false;

  char when[32];
  timeText(when);
  int length = snprintf(line, kLineBuffer, "%s %s:[%s] ", when, name, levelWord);
  if (length < 0) return false;
  size_t room;
  if (sink == LogClient::kFile) {
    // The line with its CR LF stays within kMaxLine characters.
    if (length > LogClient::kMaxLine - 2) length = LogClient::kMaxLine - 2;
    room = static_cast<size_t>(LogClient::kMaxLine - 2 - length);
  } else {
    // Standard output: the text is limited, the line is not cut further.
    int most = kLineBuffer - LogClient::kMaxLine - 2;
    if (length > most) length = most;
    room = LogClient::kMaxLine;
  }
  // Lets LogSinks::toSystemLog recover just the text when the file fails after the line was
  // queued.
  header.textStart = static_cast<uint16_t>(length);
  length += static_cast<int>(Utils::copyEscaped(text, line + length, room));
  line[length++] = '\r';
  line[length++] = '\n';
  header.op = kOpWrite;
  // The descriptor is fixed when the line is made; LogSinks compares it with the failed file's
  // descriptor.
  header.fd = sink == LogClient::kFile ? fileFd : STDOUT_FILENO;
  header.logFile = sink == LogClient::kFile ? 1 : 0;
  header.size = static_cast<uint16_t>(length);
  return true;
}

void LogRecord::makeEcho(const char* name, const char* text) {
  header = Header{};
  // The name is capped at 255 characters, so 255 plus 1022 text characters plus the newline fits
  // in the buffer.
  int length = snprintf(line, 256, "%s: ", name);
  if (length < 0) length = 0;
  if (length > 255) length = 255;
  length += static_cast<int>(Utils::copyEscaped(text, line + length, LogClient::kMaxLine));
  line[length++] = '\n';
  header.op = kOpWrite;
  header.fd = STDERR_FILENO;
  header.priority = LOG_ERR;
  header.size = static_cast<uint16_t>(length);
}

void LogRecord::makeControl(Op op) {
  header = Header{};
  header.op = op;
  header.priority = kNoPriority;
}

bool LogRecord::makeNotice(unsigned sink, const char* name, int fileFd, unsigned long dropped) {
  char text[128];
  // With "ERROR" the notice reaches every sink, the system log at LOG_ERR.
  snprintf(text, sizeof text, "%lu log lines were dropped while the log took no lines", dropped);
  return makeLine(sink, name, fileFd, text, "ERROR");
}
