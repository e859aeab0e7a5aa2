// CriticalSection's timed waits count on the monotonic clock: while this program's wall
// clock reads an hour ahead of the system's (as after a step back of the clock, the
// deadline taken before it), a 200 ms wait still ends after about 200 ms. The wall clock
// of this program alone is moved: gettimeofday and clock_gettime(CLOCK_REALTIME) are
// replaced here, for the whole program.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/CriticalSection.h"

namespace {
std::atomic<bool> wallClockAhead{false};
constexpr long kAheadSeconds = 3600;
}  // namespace

extern "C" int gettimeofday(struct timeval* tv, void* zone) {
  using Real = int (*)(struct timeval*, void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "gettimeofday"));
  int result = real(tv, zone);
  if (result == 0 && wallClockAhead.load()) tv->tv_sec += kAheadSeconds;
  return result;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) {
  using Real = int (*)(clockid_t, struct timespec*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  int result = real(clock, ts);
  if (result == 0 && clock == CLOCK_REALTIME && wallClockAhead.load()) ts->tv_sec += kAheadSeconds;
  return result;
}

namespace {

TEST(CriticalSectionClockTest, ATimedWaitIsNotStretchedByTheWallClock) {
  CriticalSection section(1);
  std::atomic<bool> ended{false};
  wallClockAhead = true;
  std::thread waiter([&] {
    CriticalSection::Guard guard(section);
    (void)guard.wait(0, 200);
    ended = true;
  });
  auto begin = std::chrono::steady_clock::now();
  while (!ended && std::chrono::steady_clock::now() - begin < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  wallClockAhead = false;
  const bool endedInTime = ended.load();
  // A wait still running is woken, so that the test ends either way.
  while (!ended) {
    {
      CriticalSection::Guard guard(section);
      section.signalAll(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiter.join();
  EXPECT_TRUE(endedInTime) << "a 200 ms wait had not ended after 10 s";
}

}  // namespace
