// One record of the log's queue, made by the thread that logs: a header that says what
// the writer does with it (and, for a line, where it goes), then the bytes of its line,
// which the header's size counts. The queue stores the header and those bytes; a
// LogRecord is the caller's own, filled by one of the make functions.
#pragma once

#include <cstddef>
#include <cstdint>

struct LogRecord {
  // What the writer does with one record.
  enum Op : uint8_t {
    kOpSyslog,    // the line is the system-log datagram of an entry at `priority`
    kOpWrite,     // the line's bytes go to `fd`
    kOpOpenlog,   // the system log becomes the sink (its connection is made when needed)
    kOpCloselog,  // the system log's connection is closed
  };

  // Room for any line made here: a file or standard-output line is at most the time, the
  // program name, the level word and 1022 characters of text.
  static constexpr int kLineBuffer = 2048;
  // What a line records when its level word has no system-log priority.
  static constexpr uint8_t kNoPriority = 0xFF;

  // What the queue holds before the line's bytes.
  struct Header {
    uint16_t size;
    uint8_t op;
    uint8_t priority;    // LOG_INFO, LOG_WARNING, LOG_ERR or kNoPriority
    int32_t fd;          // kOpWrite: where the bytes go
    uint16_t textStart;  // kOpWrite of a log-file line: where the message text begins
    uint8_t logFile;     // kOpWrite: 1 for a log-file line (its failure switches the sink)
    uint8_t unused;
  };

  // The line of `text` at the level `levelWord` for the sink `sink` (LogClient::kSyslog,
  // kFile with the log file `fileFd`, or kStdout) of the program `name`; false when the
  // sink writes nothing (an unknown sink, or a word the system log has no priority for).
  bool makeLine(unsigned sink, const char* name, int fileFd, const char* text,
                const char* levelWord);
  // The standard-error line of an error: "<program>: <text>\n".
  void makeEcho(const char* name, const char* text);
  // A record without a line that has the writer do `op`.
  void makeControl(Op op);
  // The line, for `sink`, that tells of `dropped` lines dropped while the sink took none;
  // false as for makeLine.
  bool makeNotice(unsigned sink, const char* name, int fileFd, unsigned long dropped);

  // The level word of a system-log priority (ERROR for any other).
  static const char* wordOf(uint8_t priority);

  Header header;
  char line[kLineBuffer];
};
