/*
 * Moves log records from the threads that log to the one writer through a fixed ring of
 * kQueueBytes under one mutex. Each record is a header followed by its line bytes; a logger queues
 * them, and the writer takes them off in batches and reports each batch written. Those two steps
 * advance the counts of records queued and written, which the waits compare against. Waits for
 * room or for a count use conditions on the monotonic clock, while waits for a log-file line sleep
 * on a futex word that mirrors the written count. Every method except the sleep runs with the
 * mutex held.
 */
#include "framework/LogQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "framework/LogClient.h"
#include "framework/LogSinks.h"

// The ring is allocated once; put and read assume the caller has already checked that the bytes
// fit.
LogQueue::LogQueue(const LogSinks& sinks) : sinks(sinks), ring(new char[LogClient::kQueueBytes]) {
  pthread_mutex_init(&mutex, nullptr);
  initConditions();
}

LogQueue::~LogQueue() {
  pthread_cond_destroy(&wake);
  pthread_cond_destroy(&progress);
  pthread_mutex_destroy(&mutex);
}

// Both parts are below one second before adding, so one carry is enough: at 5.9 s plus 250 ms,
// tv_nsec reaches 1.15e9 and becomes 6.15 s.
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
  // The same clock as deadlineAfter and the futex wait, so a change of the wall clock does not
  // stretch or cut any timed wait.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&wake, &attributes);
  pthread_cond_init(&progress, &attributes);
  pthread_condattr_destroy(&attributes);
}

void LogQueue::forgetWriter() {
  initConditions();
  // Without this, flush targets and waiting threads would wait for records that no writer in the
  // child will ever write.
  written += inFlight;
  inFlight = 0;
  running = false;
  writing = false;
  sleeping = false;
  stalled = false;
  lagging = false;
  // The threads that slept on the written count stayed in the parent.
  wordSleepers.store(0);
}

bool LogQueue::lock(int lockMs) {
  if (lockMs < 0) return pthread_mutex_lock(&mutex) == 0;
  timespec until = deadlineAfter(lockMs);
  // A bounded lock for the fault-signal path, where the faulting thread may itself hold the mutex.
  return pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &until) == 0;
}

void LogQueue::put(const void* data, size_t n) {
  constexpr size_t kSize = LogClient::kQueueBytes;
  size_t tail = (head + used) % kSize;
  // With head 262000 and used 100, tail is 262100; a 100-byte record puts 44 bytes at the end and
  // 56 at the start.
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
  // All records of one call need room together, so a message's lines are either all queued, in
  // order, or all dropped.
  for (int i = 0; i < count; ++i) need += sizeof(LogRecord::Header) + records[i].header.size;
  LogRecord notice;
  for (;;) {
    size_t noticeSize = 0;
    // The notice is remade on every pass because the sink can switch while this thread waits.
    bool withNotice = dropped > 0 && makeNotice(notice);
    if (withNotice) noticeSize = sizeof(LogRecord::Header) + notice.header.size;
    if (kSize - used >= need + noticeSize) {
      if (withNotice) putRecord(notice);
      // The count is also cleared when the sink writes no notice.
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
    // A writer that is still inside a slow sink but finishing write calls is not judged stalled,
    // even though no batch has completed.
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
    // Only a timeout with neither a finished batch nor a sink write marks the sink stalled; on the
    // fault path only this message is dropped, and the next pass drops it once stalled is set.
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
  // Set before the lock is released, so waiters with whileWriting keep waiting while the batch is
  // written outside the lock.
  writing = true;
  size_t bytes = 0;
  uint64_t count = 0;
  while (used > 0) {
    LogRecord::Header header;
    read(0, &header, sizeof header);
    size_t total = sizeof header + header.size;
    // Records are never split; if the first record alone exceeds `size`, nothing is taken.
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
  // A finished write clears stalled and lagging, so loggers wait for room and for file lines
  // again.
  written += inFlight;
  writtenNow.store(written, std::memory_order_release);
  inFlight = 0;
  stalled = false;
  lagging = false;
  writing = false;
  wakeWordSleepers();
  pthread_cond_broadcast(&progress);
  wakeWriter();
}

void LogQueue::waitWrittenAndUnlock(uint64_t index) {
  // Nothing can be written with no writer and no batch in flight, and a lagging writer must not
  // hold up each file line.
  if (lagging || !(running || writing)) {
    unlock();
    return;
  }
  // A writer at work writes the line within microseconds: watched for first, before the
  // thread sleeps until a written batch wakes it.
  bool spin = running;
  // Taken before unlocking, so the spin and the sleep together stay within kStallMs.
  timespec until = deadlineAfter(LogClient::kStallMs);
  unlock();
  auto isWritten = [&] { return writtenNow.load(std::memory_order_acquire) >= index; };
  if (spin && spinUntil(isWritten)) return;
  if (sleepUntilWritten(index, until)) return;
  // Timed out (a writer that ends has written every line queued before): no thread waits
  // for its file line until the writer has written again.
  pthread_mutex_lock(&mutex);
  // A writer that has ended wrote everything queued before it, so lagging is marked only while one
  // still exists.
  if (written < index && (running || writing)) lagging = true;
  unlock();
}

bool LogQueue::sleepUntilWritten(uint64_t index, const timespec& until) {
  // Registered before the word is read, so that a writer that changes the word after
  // that read sees the sleeper and wakes it (or the futex finds the word changed).
  wordSleepers.fetch_add(1);
  bool done = false;
  for (;;) {
    // The word is only watched for change; the 64-bit writtenNow decides, so the word's
    // wrap-around does not matter.
    uint32_t seen = writtenWord.load();
    if (writtenNow.load(std::memory_order_acquire) >= index) {
      done = true;
      break;
    }
    // FUTEX_WAIT_BITSET takes an absolute monotonic deadline, matching deadlineAfter; an early
    // return with a changed word (EAGAIN) or a signal just loops.
    long result = syscall(SYS_futex, &writtenWord, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen,
                          &until, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (result != 0 && errno == ETIMEDOUT) {
      done = writtenNow.load(std::memory_order_acquire) >= index;
      break;
    }
  }
  wordSleepers.fetch_sub(1);
  return done;
}

void LogQueue::wakeWordSleepers() {
  // The word is stored before the sleepers are counted, the reverse of the sleeper's order, so one
  // of the two always sees the other.
  writtenWord.store(static_cast<uint32_t>(written));
  if (wordSleepers.load() > 0) {
    syscall(SYS_futex, &writtenWord, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
  }
}

void LogQueue::writerEnded() {
  running = false;
  wakeWordSleepers();
  pthread_cond_broadcast(&progress);
}

bool LogQueue::waitForWritten(uint64_t target, const timespec* until, bool whileWriting) {
  // Stops waiting once no writer exists, so a wait without a limit cannot outlast the writer.
  while (written < target && (running || (whileWriting && writing))) {
    if (until == nullptr) {
      pthread_cond_wait(&progress, &mutex);
    } else if (pthread_cond_timedwait(&progress, &mutex, until) == ETIMEDOUT) {
      break;
    }
  }
  return written >= target;
}
