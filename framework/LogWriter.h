// The writer of one log: its thread, the only one that writes to the sinks while it
// runs, with the queue it takes records from and the sinks it writes them to. Shared
// (std::shared_ptr) by the LogClient and the thread, so that a writer left blocked in its
// sink when the LogClient goes keeps what it uses. When no thread can be started, the
// threads that log write themselves (writeQueued). Around a fork the thread is ended
// first and a new one started in the child.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <memory>

#include "framework/LogQueue.h"
#include "framework/LogSinks.h"

class LogWriter : public std::enable_shared_from_this<LogWriter> {
 public:
  // The queue and the sinks of the program `name` (the pointer is kept); no thread yet.
  explicit LogWriter(const char* name);

  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  LogQueue& getQueue() { return queue; }
  LogSinks& getSinks() { return sinks; }

  // Starts the writer thread (called with the queue's lock held); when it cannot be
  // started, the threads that log write themselves (the queue's `direct`).
  void start();
  // Has the writer end once the queue is empty and waits for that until `until` (the
  // lock held); a writer that has ended is joined.
  void end(const timespec& until);
  // A writer thread that is still there (blocked in its sink) is left to end on its own,
  // or with the process.
  void abandon();
  // Takes what is queued and writes it, the lock held on entry and on return.
  void writeQueued();
  // Without a writer thread: writes what is queued, unless another thread writes already
  // (the lock held).
  void writeIfDirect() {
    while (queue.direct && !queue.empty() && !queue.writing) writeQueued();
  }

  // Around fork(): beforeFork writes what is queued, waiting at most `timeoutMs`, ends the
  // thread and keeps the lock held, so that the child's copy of the queue is whole;
  // afterFork, in the child, starts a new writer (what the old one held is lost) and in
  // the parent starts one again if the old one has ended, then lets go of the lock.
  void beforeFork(int timeoutMs);
  void afterFork();

 private:
  static void* threadMain(void* argument);
  // The writer's loop, on its own thread.
  void run();
  // The writer, with the lock held, found the queue empty: watches it without the lock for
  // a short while; true when records came meanwhile (the lock is held again on return).
  bool watchForRecords();

  LogSinks sinks;
  LogQueue queue;
  pthread_t thread;  // the writer, while joinable
  bool joinable = false;
  pid_t pid;  // the process the writer runs in
  // The writer's own: the batch it writes.
  std::unique_ptr<char[]> batch;
};
