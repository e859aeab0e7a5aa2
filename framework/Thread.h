// A thread object with a virtual run(), started detached or joinable with a 1 MiB
// stack, and counted process-wide so that shut-down can wait for every thread.
// A detached object is deleted by its own thread when run() returns.
#pragma once

#include <pthread.h>

#include <atomic>

class CriticalSection;

class Thread {
 public:
  static constexpr unsigned long kStackSize = 1048576;

  Thread();
  // Joins a joinable thread still held (unless called on that thread itself).
  virtual ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts run() on a new thread. Throws std::exception (already started, attributes,
  // creation: errno then holds pthread_create's reason) or std::bad_alloc; the thread
  // count is then unchanged and the object may be started again or deleted.
  void start(int detached);
  // The thread's body; the base version returns 0.
  [[nodiscard]] virtual int run();
  // Waits for a started joinable thread and returns run()'s result; throws
  // std::exception for a detached or unstarted thread or a failed join.
  [[nodiscard]] int join();

  // The entry function of every thread; `object` is the Thread.
  static void* thstart(void* object);
  // Waits until no started thread is left, each wait bounded by `ms` (below 0: no
  // limit). Returns the number of threads still running.
  [[nodiscard]] static int waitAll(int ms);
  // Creates the bookkeeping lock; before the first start.
  static void init();
  // Deletes the bookkeeping lock when no thread is counted any more.
  static void cleanup();

  // The handle (as a number), or -1 before start.
  long getId() const;
  static void sleep(unsigned ms);
  static long getCurrentThreadId();
  int isRunning() const { return running.load(); }

  static CriticalSection* globalCS;
  static int globalCount;

 protected:
  std::atomic<int> running;
  int detached;
  pthread_t* handle;
};
