// The queue of one log between the threads that log and the one that writes: a ring of
// records under one lock, the conditions the threads wait on, the counts of records
// queued and written, and the state of the writing that those waits look at (the fields
// below, read and changed with the lock held). The rules of a full queue (wait for room;
// a sink that writes nothing for kStallMs drops lines and counts them) and of the waits
// for lines to be written are here. Part of the LogWriter, which owns it; it reads the
// sink and the progress of the LogSinks it is given.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/LogRecord.h"

class LogSinks;

class LogQueue {
 public:
  explicit LogQueue(const LogSinks& sinks);
  ~LogQueue();

  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // The time `ms` milliseconds from now on the monotonic clock, which the conditions and
  // the timed lock wait on.
  static timespec deadlineAfter(int ms);
  // Calls `done` until it is true or kSpinMicros have passed; its last answer. For a
  // thread that watches for what another thread is about to do before it sleeps.
  template <typename Done>
  static bool spinUntil(Done done);

  // Makes the conditions (again in the child of a fork, whose copies are not to be used).
  void initConditions();
  // In the child of a fork, which has no writer thread (the lock held): the conditions are
  // made anew, the records the old writer held count as written (they are lost) and no
  // one writes, waits, sleeps or lags.
  void forgetWriter();

  // Takes the lock; with `lockMs` >= 0 gives up after that long (false).
  bool lock(int lockMs);
  void unlock() { pthread_mutex_unlock(&mutex); }

  // Queues `count` records (with the lock held), first the line about dropped lines if
  // there is one to write; `until`, when given, bounds the wait for room. False when
  // they were dropped.
  [[nodiscard]] bool queueRecords(const LogRecord* records, int count, const timespec* until);
  // Queues the line about lines dropped since the last one that found room, if there are
  // any and it finds room at once (the lock held).
  void queueDroppedNotice();
  // Wakes the writer thread when records wait for it.
  void wakeWriter() {
    if (sleeping && used > 0) pthread_cond_signal(&wake);
  }
  // True when no record waits (the lock held).
  bool empty() const { return used == 0; }
  // Takes the records that fit into `out` of `size` bytes off the queue, in their order,
  // as the batch in flight; its length in bytes (the lock held).
  size_t takeBatch(char* out, size_t size);
  // The batch in flight has been written: counted, and the threads that wait are told.
  void batchWritten();
  // The writer thread ends: the threads that wait are told (the lock held).
  void writerEnded();

  // For a thread that logged a line for a regular log file: waits until that line, the
  // `index`th queued, has been written, so that the file holds it when the call returns,
  // but at most kStallMs; once such a wait has timed out, none waits until the writer
  // has finished a write again (a file system that stopped taking writes holds up the
  // writer alone). Called with the lock held; lets go of it (the wait itself is without
  // the lock, so that the threads that a written batch wakes do not queue up for it).
  void waitWrittenAndUnlock(uint64_t index);
  // Waits until the first `target` records have been written, at most until `until` (null:
  // without limit), while a writer thread exists or, with `whileWriting`, a batch is being
  // written. True when they have been (the lock held).
  bool waitForWritten(uint64_t target, const timespec* until, bool whileWriting);

  // Lines queued so far and written so far, readable without the lock.
  std::atomic<uint64_t> queuedNow{0};
  std::atomic<uint64_t> writtenNow{0};
  // The low 32 bits of writtenNow, which the threads that wait for their file lines
  // sleep on (a futex), and how many of them may sleep on it now.
  std::atomic<uint32_t> writtenWord{0};
  std::atomic<unsigned> wordSleepers{0};

  pthread_mutex_t mutex;
  pthread_cond_t wake;      // the writer: records were queued, or it is to stop
  pthread_cond_t progress;  // room was made, records were written, or the writer ended
  uint64_t queued = 0;      // records queued so far
  uint64_t written = 0;     // records written (or given up) so far
  uint64_t inFlight = 0;    // records the writer has taken and not yet written
  unsigned long dropped = 0;
  bool stalled = false;   // the writer wrote nothing for kStallMs while lines waited
  bool lagging = false;   // a wait for a log-file line to be written timed out
  bool sleeping = false;  // the writer waits for records
  bool stopping = false;  // the writer is to end once the queue is empty
  bool running = false;   // a writer thread exists
  bool writing = false;   // someone (the writer or a thread that logs) writes a batch
  bool direct = false;    // no writer thread could be started: the loggers write

 private:
  // How long a thread watches for what another thread is about to do before it sleeps.
  static constexpr int kSpinMicros = 50;

  // The ring's bytes, with wrap-around. Called with the lock held.
  void put(const void* data, size_t n);
  void read(size_t from, void* out, size_t n) const;
  void putRecord(const LogRecord& record);
  // The line about `dropped` lines for the current sink into `notice`; false when the
  // sink writes none.
  bool makeNotice(LogRecord& notice) const;
  // Sleeps, without the lock, until the `index`th record has been written or `until`
  // has come; true when it has been written.
  bool sleepUntilWritten(uint64_t index, const timespec& until);
  // Wakes the threads that sleep in sleepUntilWritten (the lock held).
  void wakeWordSleepers();

  const LogSinks& sinks;
  std::unique_ptr<char[]> ring;
  size_t head = 0;
  size_t used = 0;
};

template <typename Done>
bool LogQueue::spinUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
  for (unsigned round = 1;; ++round) {
    if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return done();
  }
}
