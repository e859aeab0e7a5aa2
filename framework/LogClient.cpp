#include "framework/LogClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/LogRecord.h"
#include "framework/LogWriter.h"

namespace {

constexpr int kTextBuffer = 1024;

}  // namespace

LogClient::LogClient(const char* name)
    : writer(std::make_shared<LogWriter>(name)), name(name), level(1), refused(false), echo(false) {
  LogQueue& q = writer->getQueue();
  q.lock(-1);
  writer->start();
  q.unlock();
}

LogClient::~LogClient() {
  LogQueue& q = writer->getQueue();
  LogSinks& sinks = writer->getSinks();
  timespec until = LogQueue::deadlineAfter(kCloseWaitMs);
  bool flushed = false;
  if (q.lock(-1)) {
    // Lines dropped since the last one that found room are told of, if there is room.
    q.queueDroppedNotice();
    uint64_t target = q.queued;
    q.wakeWriter();
    flushed = q.waitForWritten(target, &until, true);
    q.unlock();
  }
  if (flushed && sinks.getFileFd() >= 0) {
    // Every line for the file is written: it can be closed.
    int fd = sinks.takeFile();
    if (close(fd) != 0) {
      int error = errno;
      setLogType(kSyslog, nullptr);
      logError("Could not close log file: %d", error);
    }
  }
  if (!q.lock(-1)) return;
  writer->end(until);
  // Still blocked in its sink: it is left to end on its own, or with the process.
  writer->abandon();
  if (q.direct && !q.empty() && !q.writing) writer->writeQueued();
  q.unlock();
}

void LogClient::setLogType(unsigned newType, const char* path) {
  LogSinks& sinks = writer->getSinks();
  if (newType == sinks.getType()) return;
  LogRecord control;
  switch (newType) {
    case kFile: {
      // Without blocking: a FIFO without a reader, or a device that waits for a
      // carrier, must not hold up the start. Then it must be a file or a device.
      int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
      int error = errno;
      struct stat info;
      bool known = fd >= 0 ? fstat(fd, &info) == 0 : stat(path, &info) == 0;
      if (known && !S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) {
        if (fd >= 0) close(fd);
        refused = true;
        logError("Could not open log file: %s: not a regular file or character device", path);
        return;
      }
      if (fd < 0) {
        char reason[128];
        const char* text = strerror_r(error, reason, sizeof reason);
        logError("Could not open log file: %s: %d (%s)", path, error, text);
        return;
      }
      // The writer's writes wait for the device as any write does.
      int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      sinks.setFile(fd, known && S_ISREG(info.st_mode));
      control.makeControl(LogRecord::kOpCloselog);
      break;
    }
    case kSyslog:
      control.makeControl(LogRecord::kOpOpenlog);
      break;
    case kStdout:
      control.makeControl(LogRecord::kOpCloselog);
      break;
    default:
      sinks.setType(newType);
      return;
  }
  // The change of the system log's connection takes its place among the lines.
  LogQueue& q = writer->getQueue();
  if (q.lock(-1)) {
    (void)q.queueRecords(&control, 1, nullptr);
    sinks.setType(newType);
    q.unlock();
  }
}

void LogClient::setLogLevel(unsigned newLevel) { level = newLevel; }

unsigned LogClient::getLogType() const { return writer->getSinks().getType(); }

void LogClient::setErrorEcho(bool on) { echo.store(on); }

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
  queueMessage(text, levelWord, -1);
}

void LogClient::queueMessage(const char* text, const char* levelWord, int lockMs) {
  LogQueue& q = writer->getQueue();
  LogSinks& sinks = writer->getSinks();
  // The sink is read once, so a concurrent switch to the system log leaves this
  // message whole on one of the two.
  LogRecord records[2];
  int count = 0;
  if (records[count].makeLine(sinks.getType(), name, sinks.getFileFd(), text, levelWord)) ++count;
  if (levelWord[0] == 'E' && echo.load()) records[count++].makeEcho(name, text);
  if (count == 0) return;
  timespec until;
  if (lockMs >= 0) until = LogQueue::deadlineAfter(lockMs);
  // The writer thread writes every sink, a regular log file too: a file system that
  // stops taking writes (frozen for a snapshot) holds up that thread alone. A thread that
  // logs a line for a regular file waits, within a bound, until it is written, so that
  // the file holds every line once its call returns.
  const LogRecord::Header& first = records[0].header;
  bool waitForIt =
      lockMs < 0 && first.op == LogRecord::kOpWrite && first.logFile != 0 && sinks.isFileRegular();
  if (!q.lock(lockMs)) return;
  bool queuedNow = q.queueRecords(records, count, lockMs < 0 ? nullptr : &until);
  q.wakeWriter();
  // Without a writer thread the threads that log write, one at a time.
  writer->writeIfDirect();
  if (queuedNow && waitForIt) {
    q.waitWrittenAndUnlock(q.queued);
  } else {
    q.unlock();
  }
}

void LogClient::logErrorAndFlush(int timeoutMs, const char* format, ...) {
  char text[kTextBuffer];
  va_list args;
  va_start(args, format);
  vsnprintf(text, kTextBuffer - 1, format, args);
  va_end(args);
  timespec until = LogQueue::deadlineAfter(timeoutMs);
  queueMessage(text, "ERROR", timeoutMs);
  LogQueue& q = writer->getQueue();
  if (!q.lock(timeoutMs)) return;
  uint64_t target = q.queued;
  q.wakeWriter();
  (void)q.waitForWritten(target, &until, false);
  q.unlock();
}

bool LogClient::flush(int timeoutMs) {
  LogQueue& q = writer->getQueue();
  timespec until = LogQueue::deadlineAfter(timeoutMs < 0 ? 0 : timeoutMs);
  if (!q.lock(-1)) return false;
  uint64_t target = q.queued;
  q.wakeWriter();
  bool done = q.waitForWritten(target, timeoutMs < 0 ? nullptr : &until, true);
  q.unlock();
  return done;
}

void LogClient::beforeFork(int timeoutMs) { writer->beforeFork(timeoutMs); }

void LogClient::afterFork() { writer->afterFork(); }
