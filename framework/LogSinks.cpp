#include "framework/LogSinks.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/LogClient.h"

namespace {

// Most bytes handed to one write call, so that a slow sink shows its progress.
constexpr size_t kWriteChunk = 16 * 1024;

}  // namespace

LogSinks::LogSinks(const char* name)
    : name(name),
      type(LogClient::kSyslog),
      gathered(new char[kBatchBytes]),
      lineEnds(new size_t[kBatchRecords]) {}

void LogSinks::writeBatch(const char* data, size_t bytes) {
  size_t at = 0;
  while (at < bytes) {
    LogRecord::Header header;
    memcpy(&header, data + at, sizeof header);
    const char* line = data + at + sizeof header;
    size_t next = at + sizeof header + header.size;
    switch (header.op) {
      case LogRecord::kOpOpenlog:
        break;
      case LogRecord::kOpCloselog:
        systemLog.close();
        break;
      case LogRecord::kOpSyslog:
        systemLog.send(line, header.size);
        writes.fetch_add(1);
        break;
      case LogRecord::kOpWrite:
        if (header.logFile != 0 && header.fd == failedFd.load()) {
          toSystemLog(header, line);
        } else {
          next = writeLines(data, at, bytes);
        }
        break;
      default:
        break;
    }
    at = next;
  }
}

size_t LogSinks::writeLines(const char* data, size_t at, size_t bytes) {
  // This line and the ones after it to the same place are gathered, in the queue's order,
  // and written whole lines at a time.
  LogRecord::Header header;
  memcpy(&header, data + at, sizeof header);
  char* out = gathered.get();
  size_t* ends = lineEnds.get();
  size_t lines = 0, length = 0;
  size_t scan = at;
  while (scan < bytes) {
    LogRecord::Header other;
    memcpy(&other, data + scan, sizeof other);
    if (other.op != LogRecord::kOpWrite || other.fd != header.fd) break;
    memcpy(out + length, data + scan + sizeof other, other.size);
    length += other.size;
    ends[lines++] = length;
    scan += sizeof other + other.size;
  }
  int error = 0;
  size_t done = writeGathered(header.fd, lines, error);
  if (done < length && header.logFile != 0) fileLinesFailed(data, at, lines, done, error);
  return scan;
}

size_t LogSinks::writeGathered(int fd, size_t lines, int& error) {
  const char* out = gathered.get();
  const size_t* ends = lineEnds.get();
  const size_t length = lines > 0 ? ends[lines - 1] : 0;
  size_t done = 0;
  size_t whole = 0;  // the first line not yet written whole
  while (done < length) {
    // Whole lines, up to kWriteChunk bytes (at least one line), per write call.
    while (whole < lines && ends[whole] <= done) ++whole;
    size_t last = whole;
    while (last + 1 < lines && ends[last + 1] - done <= kWriteChunk) ++last;
    ssize_t n = ::write(fd, out + done, ends[last] - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      writes.fetch_add(1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  return done;
}

void LogSinks::fileLinesFailed(const char* data, size_t at, size_t lines, size_t done, int error) {
  const size_t* ends = lineEnds.get();
  LogRecord::Header header;
  memcpy(&header, data + at, sizeof header);
  // A line that the write cut (the disk filled up in its middle) still gets its end, or,
  // when not even that fits, is taken back out of the file: the file ends with whole lines.
  size_t lineStart = 0;
  for (size_t i = 0; i < lines && ends[i] <= done; ++i) lineStart = ends[i];
  endCutLine(header.fd, done - lineStart);
  // The line it failed on is lost; the lines after it go to the system log.
  fileFailed(header.fd, error);
  // The first line not written whole is the one the write failed on.
  size_t recordAt = at;
  bool failedSeen = false;
  for (size_t i = 0; i < lines; ++i) {
    LogRecord::Header other;
    memcpy(&other, data + recordAt, sizeof other);
    if (ends[i] > done) {
      if (failedSeen) toSystemLog(other, data + recordAt + sizeof other);
      failedSeen = true;
    }
    recordAt += sizeof other + other.size;
  }
}

void LogSinks::endCutLine(int fd, size_t cut) {
  if (cut == 0) return;
  ssize_t n;
  do {
    n = ::write(fd, "\r\n", 2);
  } while (n < 0 && errno == EINTR);
  if (n == 2) return;
  // The file is appended to: its last bytes are the cut line (and the end's first byte
  // when that alone was written).
  struct stat info;
  size_t extra = n > 0 ? static_cast<size_t>(n) : 0;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size >= static_cast<off_t>(cut + extra)) {
    (void)!ftruncate(fd, info.st_size - static_cast<off_t>(cut + extra));
  }
}

void LogSinks::fileFailed(int fd, int error) {
  failedFd.store(fd);
  unsigned expected = LogClient::kFile;
  type.compare_exchange_strong(expected, LogClient::kSyslog);
  char entry[LogClient::kMaxLine + 1];
  int length = snprintf(entry, sizeof entry, "Could not write to log file: %d", error);
  toSystemLog(LOG_ERR, entry, length > 0 ? static_cast<size_t>(length) : 0);
}

void LogSinks::toSystemLog(const LogRecord::Header& header, const char* line) {
  if (header.priority == LogRecord::kNoPriority) return;
  int textLength = static_cast<int>(header.size) - static_cast<int>(header.textStart) - 2;
  if (textLength < 0) textLength = 0;
  char entry[LogClient::kMaxLine + 1];
  int length = snprintf(entry, sizeof entry, "%s:%.*s", LogRecord::wordOf(header.priority),
                        textLength, line + header.textStart);
  if (length < 0) return;
  if (length > LogClient::kMaxLine) length = LogClient::kMaxLine;
  toSystemLog(header.priority, entry, static_cast<size_t>(length));
}

void LogSinks::toSystemLog(int priority, const char* entry, size_t length) {
  char datagram[LogRecord::kLineBuffer];
  systemLog.send(datagram,
                 SystemLog::format(datagram, sizeof datagram, name, priority, entry, length));
  writes.fetch_add(1);
}
