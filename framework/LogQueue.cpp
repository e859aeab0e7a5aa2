#include "framework/LogQueue.h"

#include <cerrno>
#include <cstring>

#include "framework/LogClient.h"
#include "framework/LogSinks.h"

LogQueue::LogQueue(const LogSinks& sinks) : sinks(sinks), ring(new char[LogClient::kQueueBytes]) {
  pthread_mutex_init(&mutex, nullptr);
  initConditions();
}

LogQueue::~LogQueue() {
  pthread_cond_destroy(&wake);
  pthread_cond_destroy(&progress);
  pthread_mutex_destroy(&mutex);
}

timespec LogQueue::deadlineAfter(int ms) {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += ms / 1000;
  at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_nsec -= 1000000000L;
    ++at.tv_sec;
  }
  return at;
}

void LogQueue::initConditions() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&wake, &attributes);
  pthread_cond_init(&progress, &attributes);
  pthread_condattr_destroy(&attributes);
}

void LogQueue::forgetWriter() {
  initConditions();
  written += inFlight;
  inFlight = 0;
  running = false;
  writing = false;
  sleeping = false;
  stalled = false;
  lagging = false;
}

bool LogQueue::lock(int lockMs) {
  if (lockMs < 0) return pthread_mutex_lock(&mutex) == 0;
  timespec until = deadlineAfter(lockMs);
  return pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &until) == 0;
}

void LogQueue::put(const void* data, size_t n) {
  constexpr size_t kSize = LogClient::kQueueBytes;
  size_t tail = (head + used) % kSize;
  size_t first = n < kSize - tail ? n : kSize - tail;
  memcpy(ring.get() + tail, data, first);
  memcpy(ring.get(), static_cast<const char*>(data) + first, n - first);
  used += n;
}

void LogQueue::read(size_t from, void* out, size_t n) const {
  constexpr size_t kSize = LogClient::kQueueBytes;
  size_t at = (head + from) % kSize;
  size_t first = n < kSize - at ? n : kSize - at;
  memcpy(out, ring.get() + at, first);
  memcpy(static_cast<char*>(out) + first, ring.get(), n - first);
}

void LogQueue::putRecord(const LogRecord& record) {
  put(&record.header, sizeof record.header);
  put(record.line, record.header.size);
  ++queued;
  queuedNow.store(queued, std::memory_order_release);
}

bool LogQueue::makeNotice(LogRecord& notice) const {
  return notice.makeNotice(sinks.getType(), sinks.getName(), sinks.getFileFd(), dropped);
}

bool LogQueue::queueRecords(const LogRecord* records, int count, const timespec* until) {
  constexpr size_t kSize = LogClient::kQueueBytes;
  size_t need = 0;
  for (int i = 0; i < count; ++i) need += sizeof(LogRecord::Header) + records[i].header.size;
  LogRecord notice;
  for (;;) {
    size_t noticeSize = 0;
    bool withNotice = dropped > 0 && makeNotice(notice);
    if (withNotice) noticeSize = sizeof(LogRecord::Header) + notice.header.size;
    if (kSize - used >= need + noticeSize) {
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
    uint64_t ticks = sinks.writeCount();
    timespec deadline = deadlineAfter(LogClient::kStallMs);
    bool timedOut = false;
    while (kSize - used < need + noticeSize && written == before && !stalled) {
      const timespec* limit = until != nullptr ? until : &deadline;
      if (pthread_cond_timedwait(&progress, &mutex, limit) == ETIMEDOUT) {
        timedOut = true;
        break;
      }
    }
    if (timedOut && written == before && sinks.writeCount() == ticks) {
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

void LogQueue::queueDroppedNotice() {
  if (dropped == 0) return;
  LogRecord notice;
  if (makeNotice(notice) &&
      LogClient::kQueueBytes - used >= sizeof(LogRecord::Header) + notice.header.size) {
    putRecord(notice);
    dropped = 0;
  }
}

size_t LogQueue::takeBatch(char* out, size_t size) {
  writing = true;
  size_t bytes = 0;
  uint64_t count = 0;
  while (used > 0) {
    LogRecord::Header header;
    read(0, &header, sizeof header);
    size_t total = sizeof header + header.size;
    if (bytes + total > size) break;
    read(0, out + bytes, total);
    head = (head + total) % LogClient::kQueueBytes;
    used -= total;
    bytes += total;
    ++count;
  }
  inFlight = count;
  // Room for the lines that wait.
  pthread_cond_broadcast(&progress);
  return bytes;
}

void LogQueue::batchWritten() {
  written += inFlight;
  writtenNow.store(written, std::memory_order_release);
  inFlight = 0;
  stalled = false;
  lagging = false;
  writing = false;
  pthread_cond_broadcast(&progress);
  wakeWriter();
}

void LogQueue::waitWritten(uint64_t index) {
  if (lagging) return;
  // A writer at work writes the line within microseconds: watched for first, without
  // the lock, before the wait on the condition.
  if (running) {
    pthread_mutex_unlock(&mutex);
    bool done = spinUntil([&] { return writtenNow.load(std::memory_order_acquire) >= index; });
    pthread_mutex_lock(&mutex);
    if (done) return;
  }
  timespec until = deadlineAfter(LogClient::kStallMs);
  while (written < index && (running || writing)) {
    if (pthread_cond_timedwait(&progress, &mutex, &until) == ETIMEDOUT) {
      lagging = written < index;
      return;
    }
  }
}

bool LogQueue::waitForWritten(uint64_t target, const timespec* until, bool whileWriting) {
  while (written < target && (running || (whileWriting && writing))) {
    if (until == nullptr) {
      pthread_cond_wait(&progress, &mutex);
    } else if (pthread_cond_timedwait(&progress, &mutex, until) == ETIMEDOUT) {
      break;
    }
  }
  return written >= target;
}
