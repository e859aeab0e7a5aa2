// The log of one daemon process: one line per message to the system log, a log file
// or standard output, filtered by a level. One object serves every thread; it keeps
// the program name pointer it is given (the caller keeps that text alive).
//
// A message is formatted and its line made in the calling thread. Lines go through a
// bounded queue to one writer thread, the only one that writes to the sinks: a sink that
// blocks (a system log that reads nothing, a terminal or a pipe that nobody reads, a log
// file on a file system that stopped taking writes) holds up that thread alone. A thread
// that logs a line for a regular log file waits until the line is written, so that the
// file holds every line once its call has returned, but no longer than kStallMs, and not
// at all while such a wait has timed out and the writer has not written since. A line
// that finds the queue full waits for room while the writer goes on writing, so a sink
// that takes lines loses none of them; once the writer has written nothing for kStallMs,
// such lines are dropped and counted, and the first line that finds room again is
// preceded by one that says how many were dropped. Lines stay whole and in the order in
// which they were logged.
//
// This class is the interface that callers use: it makes the lines (LogRecord) and hands
// them to its LogWriter, which holds the queue (LogQueue), the writer thread and the
// sinks (LogSinks).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <memory>

class LogWriter;

class LogClient {
 public:
  // Sinks selectable with setLogType.
  static constexpr unsigned kSyslog = 0;
  static constexpr unsigned kFile = 1;
  static constexpr unsigned kStdout = 2;
  // Longest message text and longest system-log entry or file line, in characters.
  static constexpr int kMaxLine = 1022;
  // Bytes of lines that the queue holds for the writer.
  static constexpr size_t kQueueBytes = 256 * 1024;
  // How long the writer may write nothing while lines wait for room, in milliseconds,
  // before the sink counts as stalled and lines that find no room are dropped.
  static constexpr int kStallMs = 500;
  // How long the destructor waits for the writer to write what is queued, in
  // milliseconds (as long as a daemon's stop waits for its workers).
  static constexpr int kCloseWaitMs = 2000;

  // Starts the writer; level 1, sink: the system log under `name` (its connection, of
  // its own and without the C library's syslog lock, is made when the first entry goes).
  explicit LogClient(const char* name);
  // Writes what is queued, waiting at most kCloseWaitMs, and closes the log file (a
  // failed close is reported to the system log). A writer still blocked in its sink
  // then is left behind with what it holds; the process end takes it.
  ~LogClient();

  LogClient(const LogClient&) = delete;
  LogClient& operator=(const LogClient&) = delete;

  // Selects the sink (0 system log, 1 file `path` opened for appending, 2 stdout).
  // Selecting the current type does nothing. The file is opened without blocking; one
  // that cannot be opened keeps the sink and is reported with the error number and its
  // text. One that is neither a regular file nor a character device (a FIFO, a folder,
  // a socket) is refused: the sink stays, the refusal is reported and logFileRefused()
  // tells it from then on.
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

  // For the handler of a fault signal, which ends the process right after: logs an
  // error and waits up to `timeoutMs` for it to be written. It never waits without a
  // limit, not even when the fault struck inside the log itself.
  void logErrorAndFlush(int timeoutMs, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Waits up to `timeoutMs` (below 0: without limit) until every line logged before
  // the call has been handed to its sink. True when they all have.
  bool flush(int timeoutMs);

  // While on, every error line is also written to standard error as
  // "<program>: <text>\n", in its place among the other lines (for a start in the
  // foreground, whose errors would otherwise reach only the system log).
  void setErrorEcho(bool on);

  // Around fork() (daemon(0, 0)): beforeFork writes what is queued, waiting at most
  // `timeoutMs`, ends the writer and holds the queue until afterFork, which in the
  // child starts a new writer (lines the old one still held are lost) and otherwise
  // lets the old writer go on. Nothing may be logged in between.
  void beforeFork(int timeoutMs);
  void afterFork();

  // True once a log file has been refused for not being a regular file or a
  // character device.
  bool logFileRefused() const { return refused; }

  unsigned getLogType() const;
  unsigned getLogLevel() const { return level; }

 private:
  void formatAndWrite(const char* levelWord, const char* format, va_list args);
  // Makes the line(s) of one message and queues them; `lockMs` >= 0 bounds every wait
  // (the fault-signal path), below 0 the queue's own rules apply.
  void queueMessage(const char* text, const char* levelWord, int lockMs);

  std::shared_ptr<LogWriter> writer;
  const char* name;
  unsigned level;
  bool refused;
  std::atomic<bool> echo;
};
