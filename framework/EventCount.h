// Events that a flood could log a thousand times (refused connections): the first of a
// run is logged in full, the rest are counted, and the count is logged at most once an
// interval. Used by every worker thread at once.
#pragma once

#include <chrono>
#include <mutex>

class EventCount {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventCount(int intervalMs) : interval(intervalMs) {}

  // One event at `now`: true when it is the first of a run and is to be logged in full;
  // false when it has been counted instead.
  [[nodiscard]] bool note(Clock::time_point now);
  // The events counted and not yet logged, once their interval has passed (at once with
  // `force`); the count starts again from 0. 0 when there is nothing to log yet.
  [[nodiscard]] long takeDue(Clock::time_point now, bool force);

 private:
  std::mutex lock;
  const std::chrono::milliseconds interval;
  long counted = 0;
  Clock::time_point logAt{};  // until then an event is counted, not logged
};
