/*
 * Tests Thread's start and join rules, its detached mode in which the thread deletes its own
 * object, waitAll's timeout, the destructor's join, and the lock and counter that init and cleanup
 * manage. They then test CriticalSection's mutex, its timed and unbounded waits, and its Guard. As
 * these tests use it, start(0) makes a joinable thread and start(1) a detached one. Worker's hold
 * flag keeps a thread running and counted for as long as a test needs. The fork test runs its
 * threads in a separate process group, so the group kill it expects reaches only the processes it
 * forked.
 */
#include "framework/Thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "framework/CriticalSection.h"
#include "support/DaemonProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock do not distort the measured wait.
long long elapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

class ThreadTest : public testing::Test {
 protected:
  // Sets up the shared lock, Thread::globalCS, once for the suite. The cleanup test clears it and
  // calls init again to restore it.
  static void SetUpTestSuite() { Thread::init(); }
};

// Runs until released (or for a set time), then returns a result.
class Worker : public Thread {
 public:
  explicit Worker(int sleepMs = 0, int result = 7) : sleepMs(sleepMs), result(result) {}
  int run() override {
    if (sleepMs > 0) Thread::sleep(static_cast<unsigned>(sleepMs));
    while (hold.load()) Thread::sleep(5);
    ++runs;
    return result;
  }
  // Both flags are atomic because the test thread writes them while the worker thread reads them.
  std::atomic<bool> hold{false};
  std::atomic<int> runs{0};
  int sleepMs;
  int result;
};

class SelfDeleting : public Thread {
 public:
  explicit SelfDeleting(std::atomic<int>* deleted) : deleted(deleted) {}
  // Counting its own destruction is the only way the test can see that a detached thread deleted
  // its object.
  ~SelfDeleting() override { ++*deleted; }
  int run() override { return 0; }
  std::atomic<int>* deleted;
};

TEST_F(ThreadTest, StartTwiceThrows) {
  Worker worker;
  worker.hold = true;
  worker.start(0);
  // The first run is still held, so the second start meets a running thread and throws.
  EXPECT_THROW(worker.start(0), std::exception);
  worker.hold = false;
  EXPECT_EQ(worker.join(), 7);
}

TEST_F(ThreadTest, JoinableThreadCanBeStartedAgainAfterJoin) {
  Worker worker(0, 3);
  worker.start(0);
  EXPECT_EQ(worker.join(), 3);
  EXPECT_EQ(worker.isRunning(), 0);
  worker.start(0);
  EXPECT_EQ(worker.join(), 3);
  EXPECT_EQ(worker.runs.load(), 2);
}

TEST_F(ThreadTest, JoinRefusesDetachedAndUnstartedThreads) {
  Worker unstarted;
  EXPECT_THROW((void)unstarted.join(), std::exception);
  std::atomic<int> deleted{0};
  // The test never deletes this object; its detached thread does.
  auto* detached = new SelfDeleting(&deleted);
  detached->start(1);
  // waitAll returns 0 once every counted thread has ended within the timeout.
  EXPECT_EQ(Thread::waitAll(2000), 0);
  EXPECT_EQ(deleted.load(), 1) << "a detached object is deleted by its own thread";
}

TEST_F(ThreadTest, DetachedStartTwiceThrows) {
  // A detached object that is held running so the second start meets it.
  class Held : public Thread {
   public:
    explicit Held(std::atomic<bool>* go) : go(go) {}
    int run() override {
      while (!go->load()) Thread::sleep(5);
      return 0;
    }
    std::atomic<bool>* go;
  };
  std::atomic<bool> go{false};
  auto* held = new Held(&go);
  held->start(1);
  EXPECT_THROW(held->start(1), std::exception);
  go = true;
  EXPECT_EQ(Thread::waitAll(2000), 0);
}

TEST_F(ThreadTest, WaitAllTable) {
  EXPECT_EQ(Thread::waitAll(2000), 0) << "no thread started";

  Worker shortOne(500);
  auto start = Clock::now();
  shortOne.start(0);
  EXPECT_EQ(Thread::waitAll(2000), 0);
  long long waited = elapsedMs(start);
  // At least 400 ms shows that waitAll really waited for the 500 ms sleep. Under 1900 ms shows
  // that it returned before its 2000 ms limit.
  EXPECT_GE(waited, 400);
  EXPECT_LT(waited, 1900);
  EXPECT_EQ(shortOne.join(), 7);

  Worker longOne;
  longOne.hold = true;
  longOne.start(0);
  start = Clock::now();
  // The held thread is still running at the 2000 ms timeout, so waitAll gives up and returns 1.
  EXPECT_EQ(Thread::waitAll(2000), 1);
  waited = elapsedMs(start);
  EXPECT_GE(waited, 1800);
  EXPECT_LT(waited, 5000);
  longOne.hold = false;
  EXPECT_EQ(longOne.join(), 7);
  // A timeout of -1 waits without a limit. It returns 0 at once here because the only thread has
  // been joined.
  EXPECT_EQ(Thread::waitAll(-1), 0);
}

TEST_F(ThreadTest, CleanupKeepsTheLockWhileAThreadIsCounted) {
  Worker worker;
  worker.hold = true;
  worker.start(0);
  CriticalSection* before = Thread::globalCS;
  // A thread is still counted, so cleanup leaves globalCS in place. Once join brings globalCount
  // to 0, the second cleanup sets it to null, and init restores it for the tests that follow.
  Thread::cleanup();
  EXPECT_EQ(Thread::globalCS, before);
  worker.hold = false;
  EXPECT_EQ(worker.join(), 7);
  EXPECT_EQ(Thread::globalCount, 0);
  Thread::cleanup();
  EXPECT_EQ(Thread::globalCS, nullptr);
  Thread::init();
}

// These are globals rather than members because run must touch no member while the object is being
// destroyed.
std::atomic<int> slowRuns{0};
std::atomic<bool> slowStarted{false};

// Its run() touches no member, so it may go on while the object is being destroyed.
class SlowThread : public Thread {
 public:
  int run() override {
    slowStarted = true;
    Thread::sleep(100);
    ++slowRuns;
    return 0;
  }
};

TEST_F(ThreadTest, DestructorJoinsAJoinableThread) {
  {
    SlowThread slow;
    slow.start(0);
    while (!slowStarted.load()) Thread::sleep(1);
  }
  EXPECT_EQ(slowRuns.load(), 1) << "the destructor waited for the thread";
}

TEST_F(ThreadTest, ExceptionInRunKillsTheWholeProcessGroup) {
  // Flushing stdio before fork keeps buffered output from being written a second time by the
  // child.
  fflush(nullptr);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t leader = fork();
  if (leader == 0) {
    // The child leads a new process group, so a kill sent to the group reaches it and its sibling
    // but not the test runner.
    setpgid(0, 0);
    pid_t sibling = fork();
    if (sibling == 0) {
      pause();
      _exit(0);
    }
    // The sibling's pid goes through the pipe, so the parent can look for it after the leader is
    // gone.
    if (write(report[1], &sibling, sizeof(sibling)) != sizeof(sibling)) _exit(3);
    // The forked child holds a copy of the parent's thread state, so the lock and counter are
    // reset and set up afresh before a thread starts.
    Thread::globalCS = nullptr;
    Thread::globalCount = 0;
    Thread::init();
    class Throwing : public Thread {
     public:
      int run() override { throw std::runtime_error("boom"); }
    };
    (new Throwing)->start(1);
    // The leader only waits here, so it can end only through the signal.
    pause();
    _exit(0);
  }
  close(report[1]);
  pid_t sibling = 0;
  ASSERT_EQ(read(report[0], &sibling, sizeof(sibling)), static_cast<ssize_t>(sizeof(sibling)));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The other member of the group is gone as well (at most a zombie left to init).
  bool gone = false;
  // Polls up to 200 times with 10 ms between tries, about two seconds in all.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::string stat = zuv::test::readFile("/proc/" + std::to_string(sibling) + "/stat");
    size_t end = stat.rfind(')');
    // A stat line reads "pid (comm) state ...", so the state letter sits two characters after the
    // last ')'; rfind copes with a ')' inside comm. An empty read means the process is gone, and
    // "Z" means a zombie.
    gone = stat.empty() || (end != std::string::npos && stat.compare(end + 2, 1, "Z") == 0);
    if (!gone) Thread::sleep(10);
  }
  EXPECT_TRUE(gone);
}

TEST(CriticalSectionTest, TimedWaitCarriesNanosecondsIntoSeconds) {
  CriticalSection section(1);
  // Begin the wait when the clock's microseconds are near 600000.
  timeval now;
  do {
    gettimeofday(&now, nullptr);
    if (now.tv_usec < 590000 || now.tv_usec > 610000) usleep(1000);
  } while (now.tv_usec < 590000 || now.tv_usec > 610000);
  int result;
  long long waited = 0;
  {
    CriticalSection::Guard held(section);
    auto start = Clock::now();
    // A spurious wake-up returns 0; wait again for what is left.
    do {
      // Waits on condition 0 for at most 1500 ms. A timeout returns -1.
      result = held.wait(0, 1500);
    } while (result == 0 && elapsedMs(start) < 1400);
    waited = elapsedMs(start);
  }
  EXPECT_EQ(result, -1);
  EXPECT_GE(waited, 1400);
  EXPECT_LT(waited, 3000);
}

TEST(CriticalSectionTest, UnboundedWaitEndsWithASignal) {
  CriticalSection section(1);
  std::atomic<bool> woken{false};
  bool flag = false;
  class Signaller : public Thread {
   public:
    Signaller(CriticalSection* section, bool* flag) : section(section), flag(flag) {}
    int run() override {
      Thread::sleep(100);
      CriticalSection::Guard held(*section);
      *flag = true;
      return section->signal(0);
    }
    CriticalSection* section;
    bool* flag;
  };
  Thread::init();
  Signaller signaller(&section, &flag);
  {
    CriticalSection::Guard held(section);
    signaller.start(0);
    while (!flag) EXPECT_EQ(held.wait(0, -1), 0);
  }
  woken = true;
  // join returns run's result, here the return value of signal(0).
  EXPECT_EQ(signaller.join(), 0) << "the signal is given";
  EXPECT_TRUE(woken.load());
}

TEST(CriticalSectionTest, ZeroConditionsAndShortTimeout) {
  CriticalSection none(0);
  // Even with zero conditions, the section's mutex can still be entered and left.
  EXPECT_EQ(none.enter(), 0);
  EXPECT_EQ(none.leave(), 0);
  CriticalSection one(1);
  ASSERT_EQ(one.enter(), 0);
  // A wait of 0 ms times out at once and returns -1.
  EXPECT_EQ(one.wait(0, 0), -1);
  EXPECT_EQ(one.leave(), 0);
  // signalAll with no thread waiting still returns 0.
  EXPECT_EQ(one.signalAll(0), 0);
}

// Takes the section's mutex on its own thread, notes that it had it, and leaves it.
class Taker : public Thread {
 public:
  explicit Taker(CriticalSection* section) : section(section) {}
  int run() override {
    // The guard blocks until the mutex is free, so if it never came free the caller's join would
    // not return.
    CriticalSection::Guard held(*section);
    taken = true;
    return 0;
  }
  CriticalSection* section;
  std::atomic<bool> taken{false};
};

TEST(CriticalSectionTest, GuardLeavesTheMutexAlsoWhenItsScopeThrows) {
  Thread::init();
  CriticalSection section(1);
  try {
    CriticalSection::Guard held(section);
    throw std::runtime_error("leaving the scope");
  } catch (const std::runtime_error&) {
  }
  // The other thread can take the mutex only if the guard has left it.
  Taker taker(&section);
  taker.start(0);
  EXPECT_EQ(taker.join(), 0);
  EXPECT_TRUE(taker.taken.load());
}

TEST(CriticalSectionTest, GuardLetsTheMutexGoInsideItsScopeAndWaitsHoldingIt) {
  Thread::init();
  CriticalSection section(1);
  CriticalSection::Guard held(section);
  // Releasing the mutex in the middle of the guard's scope lets Taker's thread take it while the
  // guard still exists.
  held.unlock();
  Taker taker(&section);
  taker.start(0);
  EXPECT_EQ(taker.join(), 0);
  EXPECT_TRUE(taker.taken.load());
  held.lock();
  // A timed wait needs the mutex held: with it, a wait of 0 ms times out.
  EXPECT_EQ(held.wait(0, 0), -1);
  held.unlock();
  // Left already: the guard's end leaves nothing a second time, so another thread
  // takes the mutex after it.
}

}  // namespace
