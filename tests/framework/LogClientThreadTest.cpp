// One logger shared by many threads: every line arrives whole, in order, and a sink
// that takes no lines holds up none of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/LogClient.h"
#include "support/DaemonProcess.h"
#include "support/TestFiles.h"

namespace {

// Has `threads` threads log `messages` information lines each to a log file "zuvmt" at
// `path`, "thread <t> message <m> payload"; each thread calls `after(t, m)` once the call
// that logged message m has returned.
template <typename After>
void logFromThreads(const std::string& path, int threads, int messages, After after) {
  LogClient log("zuvmt");
  log.setLogType(LogClient::kFile, path.c_str());
  log.setLogLevel(2);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&log, &after, t, messages] {
      for (int m = 0; m < messages; ++m) {
        log.logInfo("thread %d message %d %s", t, m, "payload");
        after(t, m);
      }
    });
  }
  for (auto& thread : running) thread.join();
}

TEST(LogClientThreadTest, LinesOfConcurrentThreadsDoNotInterleave) {
  zuv::test::TempDir dir;
  std::string path = dir.file("log");
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  logFromThreads(path, kThreads, kMessages, [](int, int) {});
  std::istringstream content(zuv::test::readFile(path));
  std::regex line("[^\r\n]{24} zuvmt:\\[INFO\\] thread [0-7] message \\d+ payload\r");
  std::string text;
  int count = 0;
  while (std::getline(content, text)) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kMessages);
}

// A regular log file holds each thread's line once its call has returned, while other
// threads log at the same time (their waits for the writer end together).
TEST(LogClientThreadTest, RegularFileHoldsEachThreadsLineWhenItsCallReturns) {
  zuv::test::TempDir dir;
  std::string path = dir.file("log");
  std::atomic<int> missing{0};
  logFromThreads(path, 16, 40, [&](int t, int m) {
    std::string line =
        "] thread " + std::to_string(t) + " message " + std::to_string(m) + " payload\r\n";
    if (zuv::test::readFile(path).find(line) == std::string::npos) ++missing;
  });
  EXPECT_EQ(missing.load(), 0);
}

// A pseudo-terminal whose other end the test reads when it wants to: a character
// device, so a log file may be its slave, and writes to it block once its buffer is full
// while nothing reads (as a FIFO's or a pipe's do).
class Terminal {
 public:
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return;
    slavePath = name;
    // Raw: what is written arrives as it is (no CR added before LF).
    int slave = open(name, O_RDWR | O_NOCTTY);
    termios mode;
    if (slave >= 0 && tcgetattr(slave, &mode) == 0) {
      cfmakeraw(&mode);
      tcsetattr(slave, TCSANOW, &mode);
    }
    // Kept open so the master never reads end of file while the log reopens it.
    keep = slave;
  }
  ~Terminal() {
    if (keep >= 0) close(keep);
    if (master >= 0) close(master);
  }
  bool ok() const { return !slavePath.empty(); }
  const std::string& path() const { return slavePath; }
  // Reads what has arrived, waiting up to `ms` for the first bytes.
  std::string read(int ms) {
    std::string text;
    pollfd entry{master, POLLIN, 0};
    while (poll(&entry, 1, text.empty() ? ms : 50) == 1) {
      char buffer[65536];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  // Reads at most `most` bytes of what has arrived, waiting up to `ms` for them.
  std::string readSome(size_t most, int ms) {
    pollfd entry{master, POLLIN, 0};
    if (poll(&entry, 1, ms) != 1) return {};
    std::string text(most, '\0');
    ssize_t n = ::read(master, text.data(), most);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }
  // Reads until nothing more arrives for half a second.
  void drain() {
    while (!read(500).empty()) {
    }
  }

 private:
  int master = -1;
  int keep = -1;
  std::string slavePath;
};

double secondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// A sink that takes no lines holds up no thread that logs: once the writer has written
// nothing for kStallMs, lines that find the queue full are dropped and counted; when the
// sink takes lines again, a line says how many were dropped, and the lines are whole and
// in order. The destructor waits for the writer no longer than kCloseWaitMs.
TEST(LogClientThreadTest, BlockedSinkHoldsUpNoThreadAndCountsWhatItDrops) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  constexpr int kThreads = 4;
  constexpr int kMessages = 5000;
  auto log = std::make_unique<LogClient>("zuvblk");
  log->setLogType(LogClient::kFile, terminal.path().c_str());
  ASSERT_EQ(log->getLogType(), LogClient::kFile);
  log->setLogLevel(2);
  auto begin = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<double> slowest{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int m = 0; m < kMessages; ++m) {
        auto before = std::chrono::steady_clock::now();
        log->logInfo("thread %d message %d", t, m);
        double took = secondsSince(before);
        double seen = slowest.load();
        while (took > seen && !slowest.compare_exchange_weak(seen, took)) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // One wait for the stall, however many lines: far less than a blocked write would.
  EXPECT_LT(secondsSince(begin), 5.0);
  EXPECT_LT(slowest.load(), 2.0);
  EXPECT_FALSE(log->flush(100)) << "the sink takes no lines";

  // The sink takes lines again: the writer gets on, and the next line that finds room
  // says how many were dropped before it.
  std::string arrived = terminal.read(2000);
  for (int i = 0; i < 50 && !log->flush(0); ++i) arrived += terminal.read(100);
  log->logError("after the stall");
  ASSERT_TRUE(log->flush(5000));
  arrived += terminal.read(2000);
  std::istringstream lines(arrived);
  std::regex line(
      "[^\r\n]{24} zuvblk:\\[(INFO\\] thread [0-3] message \\d+|ERROR\\] \\d+ log lines "
      "were dropped while the log took no lines|ERROR\\] after the stall)\r");
  std::string text;
  int count = 0, notices = 0;
  int last[kThreads] = {-1, -1, -1, -1};
  bool afterLast = false;
  while (std::getline(lines, text)) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    ++count;
    if (text.find("were dropped") != std::string::npos) {
      ++notices;
      size_t at = text.find("] ") + 2;
      EXPECT_GT(std::stoul(text.substr(at)), 0u);
    }
    int t = 0, m = 0;
    if (sscanf(text.c_str() + 25, "zuvblk:[INFO] thread %d message %d", &t, &m) == 2) {
      EXPECT_GT(m, last[t]) << "the lines of one thread stay in order";
      last[t] = m;
      EXPECT_FALSE(afterLast);
    }
    if (text.find("after the stall") != std::string::npos) afterLast = true;
  }
  EXPECT_EQ(notices, 1) << arrived.substr(0, 2000);
  EXPECT_TRUE(afterLast);
  EXPECT_LT(count, kThreads * kMessages) << "lines were dropped";
  EXPECT_GT(count, 100);

  // Blocked again at the end: the destructor gives the writer kCloseWaitMs, no more.
  for (int m = 0; m < 20000; ++m) log->logInfo("filling %d", m);
  auto closing = std::chrono::steady_clock::now();
  log.reset();
  EXPECT_LT(secondsSince(closing), LogClient::kCloseWaitMs / 1000.0 + 1.5);
  // The writer left behind writes on once the terminal is read, and then ends.
  terminal.drain();
}

// A sink that is slow but takes lines loses none of them: the threads that log wait for
// room while the writer gets on.
TEST(LogClientThreadTest, SlowSinkThatTakesLinesLosesNone) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  constexpr int kThreads = 4;
  constexpr int kMessages = 5000;
  std::atomic<bool> done{false};
  std::string arrived;
  std::thread reader([&] {
    // Reads in small pieces with pauses, far slower than the threads log.
    while (!done.load()) {
      arrived += terminal.readSome(2048, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    arrived += terminal.read(200);
  });
  {
    LogClient log("zuvslow");
    log.setLogType(LogClient::kFile, terminal.path().c_str());
    log.setLogLevel(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int m = 0; m < kMessages; ++m) log.logInfo("thread %d message %d", t, m);
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(log.flush(20000));
  }
  done = true;
  reader.join();
  std::istringstream lines(arrived);
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kMessages);
}

// With the echo on, each error line also goes to standard error, in order, and nothing
// else does.
TEST(LogClientThreadTest, ErrorEchoGoesToStandardErrorInOrder) {
  zuv::test::TempDir dir;
  std::string errPath = dir.file("err");
  std::string logPath = dir.file("log");
  ASSERT_TRUE(zuv::test::withDescriptorTo(STDERR_FILENO, errPath, [&] {
    LogClient log("zuvecho");
    log.setLogType(LogClient::kFile, logPath.c_str());
    log.setLogLevel(2);
    log.logError("first %d", 1);
    log.setErrorEcho(true);
    log.logInfo("not echoed");
    log.logWarning("not echoed either");
    log.logError("Unknown property: %s", "selecter");
    log.logError("line\nbreak");
    log.logError("Could not load configuration");
    log.setErrorEcho(false);
    log.logError("after");
  }));
  EXPECT_EQ(zuv::test::readFile(errPath),
            "zuvecho: Unknown property: selecter\nzuvecho: line#012break\n"
            "zuvecho: Could not load configuration\n");
  std::string logText = zuv::test::readFile(logPath);
  EXPECT_NE(logText.find("[ERROR] Could not load configuration\r\n"), std::string::npos);
  EXPECT_NE(logText.find("[ERROR] after\r\n"), std::string::npos);
}

// Around a fork the writer writes what it holds and ends; the child starts its own, and
// the parent goes on with the one it has.
TEST(LogClientThreadTest, ForkKeepsTheLogOfBothProcesses) {
  zuv::test::TempDir dir;
  std::string logPath = dir.file("log");
  {
    LogClient log("zuvfork");
    log.setLogType(LogClient::kFile, logPath.c_str());
    log.logError("before");
    log.beforeFork(2000);
    fflush(nullptr);
    pid_t child = fork();
    log.afterFork();
    if (child == 0) {
      for (int i = 0; i < 100; ++i) log.logError("child %d", i);
      _exit(log.flush(5000) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    log.logError("parent");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = zuv::test::readFile(logPath);
  size_t count = 0;
  for (size_t at = text.find("] before\r\n"); at != std::string::npos;
       at = text.find("] before\r\n", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << text;
  EXPECT_NE(text.find("] child 99\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] parent\r\n"), std::string::npos) << text;
}

}  // namespace
