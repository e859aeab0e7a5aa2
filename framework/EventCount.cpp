/*
 * note and takeDue share counted and logAt under one lock: a logged event opens an interval, and
 * takeDue empties the count and opens the next.
 */
#include "framework/EventCount.h"

bool EventCount::note(Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock);
  if (now >= logAt && counted == 0) {
    logAt = now + interval;
    return true;
  }
  ++counted;
  return false;
}

long EventCount::takeDue(Clock::time_point now, bool force) {
  std::lock_guard<std::mutex> guard(lock);
  if (counted == 0 || (!force && now < logAt)) return 0;
  long due = counted;
  counted = 0;
  logAt = now + interval;
  return due;
}
