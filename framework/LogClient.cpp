#include "framework/LogClient.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "framework/SystemLog.h"
#include "framework/Utils.h"

namespace {

constexpr int kTextBuffer = 1024;
// Room for any line made here: a file or standard-output line is at most the time, the
// program name, the level word and 1022 characters of text.
constexpr int kLineBuffer = 2048;
// Bytes the writer takes from the queue at a time, and the most records among them.
constexpr size_t kBatchBytes = 64 * 1024;
// Most bytes handed to one write call, so that a slow sink shows its progress.
constexpr size_t kWriteChunk = 16 * 1024;
// Stack of the writer thread.
constexpr size_t kWriterStack = 256 * 1024;
// What a line records when its level word has no system-log priority.
constexpr uint8_t kNoPriority = 0xFF;

// What the writer does with one record.
enum Op : uint8_t {
  kOpSyslog,    // the line is the system-log datagram of an entry at `priority`
  kOpWrite,     // the line's bytes go to `fd`
  kOpOpenlog,   // the system log becomes the sink (its connection is made when needed)
  kOpCloselog,  // the system log's connection is closed
};

// A record in the queue: this header, then `size` bytes of line.
struct Record {
  uint16_t size;
  uint8_t op;
  uint8_t priority;    // LOG_INFO, LOG_WARNING, LOG_ERR or kNoPriority
  int32_t fd;          // kOpWrite: where the bytes go
  uint16_t textStart;  // kOpWrite of a log-file line: where the message text begins
  uint8_t logFile;     // kOpWrite: 1 for a log-file line (its failure switches the sink)
  uint8_t unused;
};

// One record being made: its header and its line.
struct Pending {
  Record header;
  char line[kLineBuffer];
};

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

uint8_t priorityOf(const char* levelWord) {
  switch (levelWord[0]) {
    case 'I':
      return LOG_INFO;
    case 'W':
      return LOG_WARNING;
    case 'E':
      return LOG_ERR;
    default:
      return kNoPriority;
  }
}

const char* wordOf(uint8_t priority) {
  switch (priority) {
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    default:
      return "ERROR";
  }
}

// The time `ms` milliseconds from now on `clock` (the conditions wait on CLOCK_MONOTONIC).
timespec deadlineAfter(int ms, clockid_t clock = CLOCK_MONOTONIC) {
  timespec at;
  clock_gettime(clock, &at);
  at.tv_sec += ms / 1000;
  at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_nsec -= 1000000000L;
    ++at.tv_sec;
  }
  return at;
}

// How long a thread watches for what another thread is about to do before it sleeps.
constexpr int kSpinMicros = 50;

// Calls `done` until it is true or kSpinMicros have passed; its last answer.
template <typename Done>
bool spinUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
  for (unsigned round = 1;; ++round) {
    if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return done();
  }
}

// The line of `text` for `sink` into `record`; false when the sink writes nothing.
bool makeLine(unsigned sink, const char* name, int fileFd, const char* text, const char* levelWord,
              Pending& record) {
  Record& header = record.header;
  header = Record{};
  header.priority = priorityOf(levelWord);
  char* line = record.line;
  if (sink == LogClient::kSyslog) {
    // A word with another first letter is not written to the system log.
    if (header.priority == kNoPriority) return false;
    char entry[LogClient::kMaxLine + 1];
    int length = snprintf(entry, sizeof entry, "%s:", levelWord);
    if (length < 0) return false;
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
  header.textStart = static_cast<uint16_t>(length);
  length += static_cast<int>(Utils::copyEscaped(text, line + length, room));
  line[length++] = '\r';
  line[length++] = '\n';
  header.op = kOpWrite;
  header.fd = sink == LogClient::kFile ? fileFd : STDOUT_FILENO;
  header.logFile = sink == LogClient::kFile ? 1 : 0;
  header.size = static_cast<uint16_t>(length);
  return true;
}

// The standard-error line of an error: "<program>: <text>\n".
void makeEcho(const char* name, const char* text, Pending& record) {
  Record& header = record.header;
  header = Record{};
  int length = snprintf(record.line, 256, "%s: ", name);
  if (length < 0) length = 0;
  if (length > 255) length = 255;
  length += static_cast<int>(Utils::copyEscaped(text, record.line + length, LogClient::kMaxLine));
  record.line[length++] = '\n';
  header.op = kOpWrite;
  header.fd = STDERR_FILENO;
  header.priority = LOG_ERR;
  header.size = static_cast<uint16_t>(length);
}

void makeControl(Op op, Pending& record) {
  record.header = Record{};
  record.header.op = op;
  record.header.priority = kNoPriority;
}

}  // namespace

// The queue between the threads that log and the writer, and the writer's own state.
// Shared by the LogClient and the writer thread, so that a writer left blocked in its
// sink when the LogClient goes keeps what it uses.
struct LogClient::Queue {
  explicit Queue(const char* name)
      : name(name),
        ring(new char[kQueueBytes]),
        batch(new char[kBatchBytes]),
        gathered(new char[kBatchBytes]),
        lineEnds(new size_t[kBatchBytes / sizeof(Record)]) {
    pthread_mutex_init(&mutex, nullptr);
    initConditions();
    pid = getpid();
  }
  ~Queue() {
    pthread_cond_destroy(&wake);
    pthread_cond_destroy(&progress);
    pthread_mutex_destroy(&mutex);
  }

  void initConditions() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&wake, &attributes);
    pthread_cond_init(&progress, &attributes);
    pthread_condattr_destroy(&attributes);
  }

  // Takes the lock; with `lockMs` >= 0 gives up after that long (false).
  bool lock(int lockMs) {
    if (lockMs < 0) return pthread_mutex_lock(&mutex) == 0;
    timespec until = deadlineAfter(lockMs);
    return pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &until) == 0;
  }
  void unlock() { pthread_mutex_unlock(&mutex); }

  // The ring's bytes, with wrap-around. Called with the lock held.
  void put(const void* data, size_t n) {
    size_t tail = (head + used) % kQueueBytes;
    size_t first = n < kQueueBytes - tail ? n : kQueueBytes - tail;
    memcpy(ring.get() + tail, data, first);
    memcpy(ring.get(), static_cast<const char*>(data) + first, n - first);
    used += n;
  }
  void read(size_t from, void* out, size_t n) const {
    size_t at = (head + from) % kQueueBytes;
    size_t first = n < kQueueBytes - at ? n : kQueueBytes - at;
    memcpy(out, ring.get() + at, first);
    memcpy(static_cast<char*>(out) + first, ring.get(), n - first);
  }
  void putRecord(const Pending& record) {
    put(&record.header, sizeof(Record));
    put(record.line, record.header.size);
    ++queued;
    queuedNow.store(queued, std::memory_order_release);
  }

  // Queues `count` records (with the lock held), first the line about dropped lines if
  // there is one to write; `until`, when given, bounds the wait for room. False when
  // they were dropped.
  bool queueRecords(const Pending* records, int count, const timespec* until);
  // Wakes the writer thread when records wait for it.
  void wakeWriter() {
    if (sleeping && used > 0) pthread_cond_signal(&wake);
  }

  // The writer's loop, on its own thread.
  void run();
  // Takes what is queued and writes it, the lock held on entry and on return.
  void writeQueued();
  // Writes one batch of records taken from the queue (without the lock).
  void writeBatch(size_t bytes);
  // Writes the line of the record at `at` of the batch and the ones after it for the same
  // place; where the batch goes on.
  size_t writeLines(size_t at, size_t bytes);
  // Writes the first `lines` gathered lines to `fd`; the bytes written, and `error` set
  // when that is fewer than they have.
  size_t writeGathered(int fd, size_t lines, int& error);
  // The log file's write of the `lines` lines from the record at `at` stopped after `done`
  // bytes with `error`: the file is left with whole lines, the system log takes over.
  void fileLinesFailed(size_t at, size_t lines, size_t done, int error);
  // A line of which a write left only the first `cut` bytes in the file `fd`: its end is
  // written, or else those bytes are taken out.
  static void endCutLine(int fd, size_t cut);
  // A log-file line, to the system log instead.
  void toSystemLog(const Record& header, const char* line);
  // One entry of `length` bytes at `priority` to the system log.
  void toSystemLog(int priority, const char* entry, size_t length);
  // The log file `fd` failed with `error`: the system log from now on, told why.
  void fileFailed(int fd, int error);
  // For a thread that logged a line for a regular log file: waits until that line, the
  // `index`th queued, has been written, so that the file holds it when the call returns,
  // but at most kStallMs; once such a wait has timed out, none waits until the writer
  // has finished a write again (a file system that stopped taking writes holds up the
  // writer alone). Called with the lock held.
  void waitWritten(uint64_t index);

  // The writer, with the lock held, found the queue empty: watches it without the lock for
  // kSpinMicros; true when records came meanwhile (the lock is held again on return).
  bool watchForRecords();
  // Records queued and written so far, readable without the lock.
  std::atomic<uint64_t> queuedNow{0};
  std::atomic<uint64_t> writtenNow{0};

  // Starts the writer thread (called with the lock held); when it cannot be started,
  // the threads that log write themselves.
  void startWriter(const std::shared_ptr<Queue>& self);
  // Has the writer end once the queue is empty and waits for that until `until` (the
  // lock held); a writer that has ended is joined.
  void endWriter(const timespec& until);

  const char* name;
  std::atomic<unsigned> type{LogClient::kSyslog};
  std::atomic<int> fileFd{-1};           // the log file, set before the type names it
  std::atomic<bool> fileRegular{false};  // the log file is a regular file
  // Counts every write call of the writer that took bytes: its progress within a batch.
  std::atomic<uint64_t> writes{0};

  pthread_mutex_t mutex;
  pthread_cond_t wake;      // the writer: records were queued, or it is to stop
  pthread_cond_t progress;  // room was made, records were written, or the writer ended
  std::unique_ptr<char[]> ring;
  size_t head = 0;
  size_t used = 0;
  uint64_t queued = 0;    // records queued so far
  uint64_t written = 0;   // records written (or given up) so far
  uint64_t inFlight = 0;  // records the writer has taken and not yet written
  unsigned long dropped = 0;
  bool stalled = false;   // the writer wrote nothing for kStallMs while lines waited
  bool lagging = false;   // a wait for a log-file line to be written timed out
  bool sleeping = false;  // the writer waits for records
  bool stopping = false;  // the writer is to end once the queue is empty
  bool running = false;   // a writer thread exists
  bool writing = false;   // someone (the writer or a thread that logs) writes a batch
  bool direct = false;    // no writer thread could be started: the loggers write
  pthread_t thread;       // the writer, while joinable
  bool joinable = false;
  pid_t pid;  // the process the writer runs in

  // The writer's own: the batch it writes.
  std::unique_ptr<char[]> batch;
  std::unique_ptr<char[]> gathered;    // the bytes of one write
  std::unique_ptr<size_t[]> lineEnds;  // where each of its lines ends
  // The log file's descriptor once a write to it has failed.
  std::atomic<int> failedFd{-1};
  // The system log's connection, used by the one that writes.
  SystemLog systemLog;
};

namespace {

void* writerMain(void* argument) {
  auto* holder = static_cast<std::shared_ptr<LogClient::Queue>*>(argument);
  std::shared_ptr<LogClient::Queue> queue = std::move(*holder);
  delete holder;
  queue->run();
  return nullptr;
}

// The notice about lines dropped while the sink took none, for `sink`.
bool makeNotice(unsigned sink, const char* name, int fileFd, unsigned long dropped,
                Pending& record) {
  char text[128];
  snprintf(text, sizeof text, "%lu log lines were dropped while the log took no lines", dropped);
  return makeLine(sink, name, fileFd, text, "ERROR", record);
}

}  // namespace

void LogClient::Queue::startWriter(const std::shared_ptr<Queue>& self) {
  // The writer takes no asynchronous signal: the daemon's main thread waits for them.
  sigset_t all, previous;
  sigfillset(&all);
  for (int fault : {SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS}) sigdelset(&all, fault);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWriterStack);
  auto* holder = new std::shared_ptr<Queue>(self);
  running = true;
  if (pthread_create(&thread, &attributes, &writerMain, holder) != 0) {
    delete holder;
    running = false;
    direct = true;
  } else {
    joinable = true;
    direct = false;
  }
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LogClient::Queue::endWriter(const timespec& until) {
  stopping = true;
  pthread_cond_signal(&wake);
  while (running) {
    if (pthread_cond_timedwait(&progress, &mutex, &until) == ETIMEDOUT) break;
  }
  if (!running && joinable) {
    // It has let go of the lock and returns: the join is short.
    pthread_join(thread, nullptr);
    joinable = false;
  }
}

bool LogClient::Queue::queueRecords(const Pending* records, int count, const timespec* until) {
  size_t need = 0;
  for (int i = 0; i < count; ++i) need += sizeof(Record) + records[i].header.size;
  Pending notice;
  for (;;) {
    size_t noticeSize = 0;
    bool withNotice = dropped > 0 && makeNotice(type.load(), name, fileFd.load(), dropped, notice);
    if (withNotice) noticeSize = sizeof(Record) + notice.header.size;
    if (kQueueBytes - used >= need + noticeSize) {
      if (withNotice) putRecord(notice);
      if (dropped > 0) dropped = 0;
      break;
    }
    if (stalled || direct) {
      ++dropped;
      return false;
    }
    // Wait for room while the writer goes on writing; a writer that writes nothing for
    // kStallMs marks the sink stalled.
    uint64_t before = written;
    uint64_t ticks = writes.load();
    timespec deadline = deadlineAfter(kStallMs);
    bool timedOut = false;
    while (kQueueBytes - used < need + noticeSize && written == before && !stalled) {
      const timespec* limit = until != nullptr ? until : &deadline;
      if (pthread_cond_timedwait(&progress, &mutex, limit) == ETIMEDOUT) {
        timedOut = true;
        break;
      }
    }
    if (timedOut && written == before && writes.load() == ticks) {
      if (until != nullptr) {
        ++dropped;
        return false;
      }
      stalled = true;
    }
  }
  for (int i = 0; i < count; ++i) putRecord(records[i]);
  return true;
}

void LogClient::Queue::run() {
  pthread_mutex_lock(&mutex);
  for (;;) {
    // Records to write, and no thread that logs writes them itself right now.
    while ((used == 0 || writing) && !(stopping && used == 0)) {
      // Lines often follow one another within microseconds (the threads that wait for
      // their file lines log the next at once): the writer watches for them a short
      // while before it sleeps, so that such a line needs no wake-up.
      // What came or changed while it watched without the lock (a record that found it
      // awake was queued without a wake-up; the stop may have begun) is looked at again.
      if (used == 0 && !writing && !stopping && (watchForRecords() || used != 0 || stopping)) {
        continue;
      }
      sleeping = true;
      pthread_cond_wait(&wake, &mutex);
      sleeping = false;
    }
    if (used == 0) break;
    writeQueued();
  }
  running = false;
  pthread_cond_broadcast(&progress);
  pthread_mutex_unlock(&mutex);
}

void LogClient::Queue::writeQueued() {
  writing = true;
  size_t bytes = 0;
  uint64_t count = 0;
  while (used > 0) {
    Record header;
    read(0, &header, sizeof header);
    size_t total = sizeof header + header.size;
    if (bytes + total > kBatchBytes) break;
    read(0, batch.get() + bytes, total);
    head = (head + total) % kQueueBytes;
    used -= total;
    bytes += total;
    ++count;
  }
  inFlight = count;
  // Room for the lines that wait.
  pthread_cond_broadcast(&progress);
  pthread_mutex_unlock(&mutex);
  writeBatch(bytes);
  pthread_mutex_lock(&mutex);
  written += inFlight;
  writtenNow.store(written, std::memory_order_release);
  inFlight = 0;
  stalled = false;
  lagging = false;
  writing = false;
  pthread_cond_broadcast(&progress);
  wakeWriter();
}

void LogClient::Queue::fileFailed(int fd, int error) {
  failedFd.store(fd);
  unsigned expected = LogClient::kFile;
  type.compare_exchange_strong(expected, LogClient::kSyslog);
  char entry[LogClient::kMaxLine + 1];
  int length = snprintf(entry, sizeof entry, "Could not write to log file: %d", error);
  toSystemLog(LOG_ERR, entry, length > 0 ? static_cast<size_t>(length) : 0);
}

bool LogClient::Queue::watchForRecords() {
  const uint64_t seen = queuedNow.load(std::memory_order_acquire);
  pthread_mutex_unlock(&mutex);
  bool arrived = spinUntil([&] { return queuedNow.load(std::memory_order_acquire) != seen; });
  pthread_mutex_lock(&mutex);
  return arrived;
}

void LogClient::Queue::waitWritten(uint64_t index) {
  if (lagging) return;
  // A writer at work writes the line within microseconds: watched for first, without
  // the lock, before the wait on the condition.
  if (running) {
    pthread_mutex_unlock(&mutex);
    bool done = spinUntil([&] { return writtenNow.load(std::memory_order_acquire) >= index; });
    pthread_mutex_lock(&mutex);
    if (done) return;
  }
  timespec until = deadlineAfter(kStallMs);
  while (written < index && (running || writing)) {
    if (pthread_cond_timedwait(&progress, &mutex, &until) == ETIMEDOUT) {
      lagging = written < index;
      return;
    }
  }
}

void LogClient::Queue::toSystemLog(const Record& header, const char* line) {
  if (header.priority == kNoPriority) return;
  int textLength = static_cast<int>(header.size) - static_cast<int>(header.textStart) - 2;
  if (textLength < 0) textLength = 0;
  char entry[LogClient::kMaxLine + 1];
  int length = snprintf(entry, sizeof entry, "%s:%.*s", wordOf(header.priority), textLength,
                        line + header.textStart);
  if (length < 0) return;
  if (length > LogClient::kMaxLine) length = LogClient::kMaxLine;
  toSystemLog(header.priority, entry, static_cast<size_t>(length));
}

void LogClient::Queue::toSystemLog(int priority, const char* entry, size_t length) {
  char datagram[kLineBuffer];
  systemLog.send(datagram,
                 SystemLog::format(datagram, sizeof datagram, name, priority, entry, length));
  writes.fetch_add(1);
}

void LogClient::Queue::writeBatch(size_t bytes) {
  const char* data = batch.get();
  size_t at = 0;
  while (at < bytes) {
    Record header;
    memcpy(&header, data + at, sizeof header);
    const char* line = data + at + sizeof header;
    size_t next = at + sizeof header + header.size;
    switch (header.op) {
      case kOpOpenlog:
        break;
      case kOpCloselog:
        systemLog.close();
        break;
      case kOpSyslog:
        systemLog.send(line, header.size);
        writes.fetch_add(1);
        break;
      case kOpWrite:
        if (header.logFile != 0 && header.fd == failedFd.load()) {
          toSystemLog(header, line);
        } else {
          next = writeLines(at, bytes);
        }
        break;
      default:
        break;
    }
    at = next;
  }
}

size_t LogClient::Queue::writeLines(size_t at, size_t bytes) {
  // This line and the ones after it to the same place are gathered, in the queue's order,
  // and written whole lines at a time.
  const char* data = batch.get();
  Record header;
  memcpy(&header, data + at, sizeof header);
  char* out = gathered.get();
  size_t* ends = lineEnds.get();
  size_t lines = 0, length = 0;
  size_t scan = at;
  while (scan < bytes) {
    Record other;
    memcpy(&other, data + scan, sizeof other);
    if (other.op != kOpWrite || other.fd != header.fd) break;
    memcpy(out + length, data + scan + sizeof other, other.size);
    length += other.size;
    ends[lines++] = length;
    scan += sizeof other + other.size;
  }
  int error = 0;
  size_t done = writeGathered(header.fd, lines, error);
  if (done < length && header.logFile != 0) fileLinesFailed(at, lines, done, error);
  return scan;
}

size_t LogClient::Queue::writeGathered(int fd, size_t lines, int& error) {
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

void LogClient::Queue::fileLinesFailed(size_t at, size_t lines, size_t done, int error) {
  const char* data = batch.get();
  const size_t* ends = lineEnds.get();
  Record header;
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
    Record other;
    memcpy(&other, data + recordAt, sizeof other);
    if (ends[i] > done) {
      if (failedSeen) toSystemLog(other, data + recordAt + sizeof other);
      failedSeen = true;
    }
    recordAt += sizeof other + other.size;
  }
}

void LogClient::Queue::endCutLine(int fd, size_t cut) {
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

LogClient::LogClient(const char* name)
    : queue(std::make_shared<Queue>(name)), name(name), level(1), refused(false), echo(false) {
  queue->lock(-1);
  queue->startWriter(queue);
  queue->unlock();
}

LogClient::~LogClient() {
  Queue& q = *queue;
  timespec until = deadlineAfter(kCloseWaitMs);
  bool flushed = false;
  if (q.lock(-1)) {
    // Lines dropped since the last one that found room are told of, if there is room.
    if (q.dropped > 0) {
      Pending notice;
      if (makeNotice(q.type.load(), name, q.fileFd.load(), q.dropped, notice) &&
          kQueueBytes - q.used >= sizeof(Record) + notice.header.size) {
        q.putRecord(notice);
        q.dropped = 0;
      }
    }
    uint64_t target = q.queued;
    q.wakeWriter();
    while (q.written < target && (q.running || q.writing)) {
      if (pthread_cond_timedwait(&q.progress, &q.mutex, &until) == ETIMEDOUT) break;
    }
    flushed = q.written >= target;
    q.unlock();
  }
  if (flushed && q.fileFd.load() >= 0) {
    // Every line for the file is written: it can be closed.
    int fd = q.fileFd.exchange(-1);
    if (close(fd) != 0) {
      int error = errno;
      setLogType(kSyslog, nullptr);
      logError("Could not close log file: %d", error);
    }
  }
  if (!q.lock(-1)) return;
  q.endWriter(until);
  if (q.joinable) {
    // Still blocked in its sink: it is left to end on its own, or with the process.
    pthread_detach(q.thread);
    q.joinable = false;
  }
  if (q.direct && q.used > 0 && !q.writing) q.writeQueued();
  q.unlock();
}

void LogClient::setLogType(unsigned newType, const char* path) {
  if (newType == queue->type.load()) return;
  Pending control;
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
      queue->fileFd.store(fd);
      queue->fileRegular.store(known && S_ISREG(info.st_mode));
      makeControl(kOpCloselog, control);
      break;
    }
    case kSyslog:
      makeControl(kOpOpenlog, control);
      break;
    case kStdout:
      makeControl(kOpCloselog, control);
      break;
    default:
      queue->type.store(newType);
      return;
  }
  // The change of the system log's connection takes its place among the lines.
  if (queue->lock(-1)) {
    (void)queue->queueRecords(&control, 1, nullptr);
    queue->type.store(newType);
    queue->unlock();
  }
}

void LogClient::setLogLevel(unsigned newLevel) { level = newLevel; }

unsigned LogClient::getLogType() const { return queue->type.load(); }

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
  Queue& q = *queue;
  // The sink is read once, so a concurrent switch to the system log leaves this
  // message whole on one of the two.
  Pending records[2];
  int count = 0;
  if (makeLine(q.type.load(), name, q.fileFd.load(), text, levelWord, records[count])) ++count;
  if (levelWord[0] == 'E' && echo.load()) makeEcho(name, text, records[count++]);
  if (count == 0) return;
  timespec until;
  if (lockMs >= 0) until = deadlineAfter(lockMs);
  // The writer thread writes every sink, a regular log file too: a file system that
  // stops taking writes (frozen for a snapshot) holds up that thread alone. A thread that
  // logs a line for a regular file waits, within a bound, until it is written, so that
  // the file holds every line once its call returns.
  const Record& first = records[0].header;
  bool waitForIt = lockMs < 0 && first.op == kOpWrite && first.logFile != 0 && q.fileRegular.load();
  if (!q.lock(lockMs)) return;
  bool queuedNow = q.queueRecords(records, count, lockMs < 0 ? nullptr : &until);
  q.wakeWriter();
  // Without a writer thread the threads that log write, one at a time.
  while (q.direct && q.used > 0 && !q.writing) q.writeQueued();
  if (queuedNow && waitForIt) q.waitWritten(q.queued);
  q.unlock();
}

void LogClient::logErrorAndFlush(int timeoutMs, const char* format, ...) {
  char text[kTextBuffer];
  va_list args;
  va_start(args, format);
  vsnprintf(text, kTextBuffer - 1, format, args);
  va_end(args);
  timespec until = deadlineAfter(timeoutMs);
  queueMessage(text, "ERROR", timeoutMs);
  Queue& q = *queue;
  if (!q.lock(timeoutMs)) return;
  uint64_t target = q.queued;
  q.wakeWriter();
  while (q.written < target && q.running) {
    if (pthread_cond_timedwait(&q.progress, &q.mutex, &until) == ETIMEDOUT) break;
  }
  q.unlock();
}

bool LogClient::flush(int timeoutMs) {
  Queue& q = *queue;
  timespec until = deadlineAfter(timeoutMs < 0 ? 0 : timeoutMs);
  if (!q.lock(-1)) return false;
  uint64_t target = q.queued;
  q.wakeWriter();
  while (q.written < target && (q.running || q.writing)) {
    if (timeoutMs < 0) {
      pthread_cond_wait(&q.progress, &q.mutex);
    } else if (pthread_cond_timedwait(&q.progress, &q.mutex, &until) == ETIMEDOUT) {
      break;
    }
  }
  bool done = q.written >= target;
  q.unlock();
  return done;
}

void LogClient::beforeFork(int timeoutMs) {
  Queue& q = *queue;
  timespec until = deadlineAfter(timeoutMs);
  q.lock(-1);
  // A writer that has ended is joined, so that the process forks with one thread.
  q.endWriter(until);
  // The lock stays held across the fork, so the child's copy of the queue is whole.
}

void LogClient::afterFork() {
  Queue& q = *queue;
  q.stopping = false;
  if (getpid() != q.pid) {
    // The child: no writer thread came along; what the old one held is lost.
    q.pid = getpid();
    q.joinable = false;
    q.initConditions();
    q.written += q.inFlight;
    q.inFlight = 0;
    q.running = false;
    q.writing = false;
    q.sleeping = false;
    q.stalled = false;
    q.lagging = false;
    q.startWriter(queue);
  } else if (!q.running) {
    if (q.joinable) pthread_join(q.thread, nullptr);
    q.joinable = false;
    q.startWriter(queue);
  }
  q.unlock();
}
