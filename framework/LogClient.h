// The log of one daemon process: one line per message to the system log, a log file
// or standard output, filtered by a level. One object serves every thread; it keeps
// the program name pointer it is given (the caller keeps that text alive).
#pragma once

#include <atomic>
#include <cstdio>

class LogClient {
 public:
  // Sinks selectable with setLogType.
  static constexpr unsigned kSyslog = 0;
  static constexpr unsigned kFile = 1;
  static constexpr unsigned kStdout = 2;
  // Longest message text and longest system-log entry or file line, in characters.
  static constexpr int kMaxLine = 1022;

  // Opens the system log connection under `name`; level 1, sink: the system log.
  explicit LogClient(const char* name);
  // Closes the log file if one is open (a failed close is reported to the system log).
  ~LogClient();

  LogClient(const LogClient&) = delete;
  LogClient& operator=(const LogClient&) = delete;

  // Selects the sink (0 system log, 1 file `path` opened for appending, 2 stdout).
  // Selecting the current type does nothing; a file that cannot be opened keeps the sink.
  void setLogType(unsigned type, const char* path);
  // Stores the level: 0 errors, 1 also warnings, 2 (or more) also information.
  void setLogLevel(unsigned level);

  // printf-style messages with the level words INFO, WARNING and ERROR.
  void logInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Writes one finished text literally as one line to the current sink; a control byte
  // in it (but TAB) is written as '#' and its three octal digits, so the line stays one.
  void logMessage(const char* text, const char* levelWord);

  unsigned getLogType() const { return type.load(); }
  unsigned getLogLevel() const { return level; }

 private:
  void formatAndWrite(const char* levelWord, const char* format, va_list args);

  FILE* file;
  const char* name;
  unsigned level;
  std::atomic<unsigned> type;
};
