// The sinks of one log and the writing of queued records to them: the system log (through
// SystemLog), the log file, and standard output or standard error (a descriptor each).
// Which sink lines are made for is kept here and read by every thread; a log file that
// fails a write gives way to the system log, told why. Only the one that writes (the
// writer thread, or a thread that logs while there is none) calls writeBatch. Part of the
// LogWriter, which owns it; the log file's descriptor is the LogClient's to close.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/LogRecord.h"
#include "framework/SystemLog.h"

class LogSinks {
 public:
  // Bytes of one batch of records, and the most records among them.
  static constexpr size_t kBatchBytes = 64 * 1024;
  static constexpr size_t kBatchRecords = kBatchBytes / sizeof(LogRecord::Header);

  // The sinks of the program `name` (the pointer is kept); the system log is selected.
  explicit LogSinks(const char* name);

  LogSinks(const LogSinks&) = delete;
  LogSinks& operator=(const LogSinks&) = delete;

  // Writes the records of a batch of `bytes` bytes (headers with their lines, as queued)
  // in their order, each to its sink; waits as the sinks' writes wait.
  void writeBatch(const char* data, size_t bytes);

  // Every write call that took bytes so far: the progress of the one that writes, also
  // within a batch. Readable by any thread.
  uint64_t writeCount() const { return writes.load(); }

  const char* getName() const { return name; }
  // The sink lines are made for (LogClient::kSyslog, kFile, kStdout or another number).
  unsigned getType() const { return type.load(); }
  void setType(unsigned newType) { type.store(newType); }
  // The log file (-1 for none) and whether it is a regular file; set before the type
  // names it.
  int getFileFd() const { return fileFd.load(); }
  bool isFileRegular() const { return fileRegular.load(); }
  void setFile(int fd, bool regular) {
    fileFd.store(fd);
    fileRegular.store(regular);
  }
  // The log file's descriptor, which from then on is none (-1).
  int takeFile() { return fileFd.exchange(-1); }

 private:
  // Writes the line of the record at `at` of the batch and the ones after it for the same
  // place; where the batch goes on.
  size_t writeLines(const char* data, size_t at, size_t bytes);
  // Writes the first `lines` gathered lines to `fd`; the bytes written, and `error` set
  // when that is fewer than they have.
  size_t writeGathered(int fd, size_t lines, int& error);
  // The log file's write of the `lines` lines from the record at `at` stopped after `done`
  // bytes with `error`: the file is left with whole lines, the system log takes over.
  void fileLinesFailed(const char* data, size_t at, size_t lines, size_t done, int error);
  // A line of which a write left only the first `cut` bytes in the file `fd`: its end is
  // written, or else those bytes are taken out.
  static void endCutLine(int fd, size_t cut);
  // A log-file line, to the system log instead.
  void toSystemLog(const LogRecord::Header& header, const char* line);
  // One entry of `length` bytes at `priority` to the system log.
  void toSystemLog(int priority, const char* entry, size_t length);
  // The log file `fd` failed with `error`: the system log from now on, told why.
  void fileFailed(int fd, int error);

  const char* name;
  std::atomic<unsigned> type;
  std::atomic<int> fileFd{-1};           // the log file, set before the type names it
  std::atomic<bool> fileRegular{false};  // the log file is a regular file
  // Counts every write call that took bytes: the writer's progress within a batch.
  std::atomic<uint64_t> writes{0};
  // The log file's descriptor once a write to it has failed.
  std::atomic<int> failedFd{-1};

  std::unique_ptr<char[]> gathered;    // the bytes of one write
  std::unique_ptr<size_t[]> lineEnds;  // where each of its lines ends
  // The system log's connection, used by the one that writes.
  SystemLog systemLog;
};
