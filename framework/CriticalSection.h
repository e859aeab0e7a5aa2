// A mutex with a fixed number of condition variables and timed waits against the
// monotonic clock (a step of the wall clock does not change them). Not recursive. Code
// holds it through a Guard for a scope.
#pragma once

#include <pthread.h>

class CriticalSection {
 public:
  // The mutex and `conditions` condition variables (none for 0 or less).
  explicit CriticalSection(int conditions);
  ~CriticalSection();

  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Locks / unlocks the mutex; the system call's result, which is 0: the mutex is a
  // default one that the section initialized, and only its holder unlocks it.
  int enter();
  int leave();
  // With the mutex held: waits on condition `index` up to `ms` (below 0: no limit).
  // 0 when woken (callers re-check their condition), -1 on timeout or error.
  [[nodiscard]] int wait(int index, int ms);
  // Wakes one / every waiter of condition `index`; the system call's result, which is 0
  // for a condition of the section.
  int signal(int index);
  int signalAll(int index);

  // Holds the mutex of a section for a scope: entered on construction, left on
  // destruction, also when the scope ends by an exception.
  class Guard {
   public:
    explicit Guard(CriticalSection& section);
    ~Guard();

    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Leaves the mutex for a while inside the scope / enters it again.
    void unlock();
    void lock();
    // The section's wait(index, ms) with the mutex held by this guard; the mutex is
    // held again when it returns. 0 when woken, -1 on timeout or error.
    [[nodiscard]] int wait(int index, int ms);

   private:
    CriticalSection& section;
    bool held;
  };

 private:
  int conditionCount;
  pthread_mutex_t mutex;
  pthread_cond_t* conditions;
};
