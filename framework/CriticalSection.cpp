/*
 * Wraps one pthread mutex and an array of condition variables that all share it. Guard enters the
 * mutex for a scope and tracks whether it holds it, so unlock and lock can be called in any order.
 */
#include "framework/CriticalSection.h"

#include <cerrno>
#include <ctime>

CriticalSection::CriticalSection(int conditions)
    : conditionCount(conditions > 0 ? conditions : 0), conditions(nullptr) {
  pthread_mutex_init(&mutex, nullptr);
  if (conditionCount > 0) {
    // With 0 conditions the array stays null, and wait or signal must not be called.
    this->conditions = new pthread_cond_t[conditionCount];
    // Timed waits count on the monotonic clock: a step of the wall clock neither
    // stretches nor cuts them.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    for (int i = 0; i < conditionCount; ++i) pthread_cond_init(&this->conditions[i], &attributes);
    pthread_condattr_destroy(&attributes);
  }
}

CriticalSection::~CriticalSection() {
  for (int i = 0; i < conditionCount; ++i) pthread_cond_destroy(&conditions[i]);
  delete[] conditions;
  pthread_mutex_destroy(&mutex);
}

int CriticalSection::enter() { return pthread_mutex_lock(&mutex); }

int CriticalSection::leave() { return pthread_mutex_unlock(&mutex); }

int CriticalSection::wait(int index, int ms) {
  // A negative `ms` waits with no deadline.
  if (ms < 0) return pthread_cond_wait(&conditions[index], &mutex) == 0 ? 0 : -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec deadline;
  // The deadline is absolute on the monotonic clock: for ms = 1500 at now = 10 s 700000000 ns,
  // seconds become 11 and nanoseconds 1200000000, which carries to 12 s 200000000 ns.
  deadline.tv_sec = now.tv_sec + ms / 1000;
  long nanoseconds = static_cast<long>(ms % 1000) * 1000000L + now.tv_nsec;
  if (nanoseconds >= 1000000000L) {
    deadline.tv_sec += 1;
    nanoseconds -= 1000000000L;
  }
  deadline.tv_nsec = nanoseconds;
  return pthread_cond_timedwait(&conditions[index], &mutex, &deadline) == 0 ? 0 : -1;
}

int CriticalSection::signal(int index) { return pthread_cond_signal(&conditions[index]); }

int CriticalSection::signalAll(int index) { return pthread_cond_broadcast(&conditions[index]); }

CriticalSection::Guard::Guard(CriticalSection& section) : section(section), held(true) {
  section.enter();
}

CriticalSection::Guard::~Guard() {
  // After unlock() the guard no longer holds the mutex, and leaving it again here is skipped.
  if (held) section.leave();
}

void CriticalSection::Guard::unlock() {
  if (!held) return;
  held = false;
  section.leave();
}

void CriticalSection::Guard::lock() {
  if (held) return;
  section.enter();
  held = true;
}

int CriticalSection::Guard::wait(int index, int ms) { return section.wait(index, ms); }
