#include "framework/SocketPool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/InetSocket.h"
#include "framework/LocalAddressSet.h"
#include "framework/LogClient.h"
#include "framework/SocketJob.h"
#include "support/DaemonProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using zuv::test::readFile;
using zuv::test::requestLine;
using zuv::test::TempDir;

long long elapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// What the test jobs share: the order of served requests and a gate that holds them.
struct Record {
  std::mutex mutex;
  std::vector<std::string> served;
  std::atomic<int> executes{0};
  std::atomic<int> jobsCreated{0};
  std::atomic<bool> hold{false};
  std::atomic<int> delayMs{0};
  // Jobs beyond this many cannot be started (createJob fails as a thread start does).
  std::atomic<int> startsAllowed{1 << 30};
  int queueLimitMs = SocketPool::kDefaultQueueLimitMs;
};

class EchoJob : public SocketJob {
 public:
  EchoJob(LogClient* log, SocketPool* pool, Record* record)
      : SocketJob(log, nullptr, pool), record(record) {}
  void execute(InetSocket* connection) override {
    ++record->executes;
    char line[2048];
    int n = connection->recv(line, 2047, 0, 2000);
    if (n <= 0) return;
    std::string request(line, static_cast<size_t>(n));
    while (record->hold.load()) Thread::sleep(5);
    if (record->delayMs.load() > 0) Thread::sleep(static_cast<unsigned>(record->delayMs.load()));
    {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->served.push_back(request);
    }
    std::string answer = "PASS: " + request;
    // Not examined here: each test asserts what its client reads.
    (void)connection->send(answer.data(), static_cast<int>(answer.size()), MSG_NOSIGNAL, 2000);
  }
  Record* record;
};

class EchoPool : public SocketPool {
 public:
  EchoPool(int maxWorkers, InetSocket* listenSocket, LogClient* log, Record* record)
      : SocketPool(maxWorkers, listenSocket, log), record(record) {}
  SocketJob* createJob() override {
    if (record->jobsCreated.load() >= record->startsAllowed.load()) {
      errno = EAGAIN;  // as at a process limit
      throw std::exception();
    }
    ++record->jobsCreated;
    return new EchoJob(log, this, record);
  }
  int queueLimitMs() override { return record->queueLimitMs; }
  size_t queued() {
    CriticalSection::Guard held(queueLock);
    return queue.size();
  }
  int workers() {
    CriticalSection::Guard held(workerLock);
    return workerCount;
  }
  // Puts a connection in the queue as the accept thread does, without a worker.
  void enqueue(InetSocket* connection) {
    CriticalSection::Guard held(queueLock);
    queue.push_back(Queued{connection, Clock::now()});
    queuedCount.store(queue.size());
  }
  void pretendWorkers(int count) {
    CriticalSection::Guard held(workerLock);
    workerCount = count;
  }
  Record* record;
};

// Waits until `done()` holds; the limit of 20 s only keeps a failing test from hanging.
template <class Condition>
bool eventually(Condition done) {
  for (int wait = 0; wait < 4000 && !done(); ++wait) Thread::sleep(5);
  return done();
}

class SocketPoolTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    Thread::init();
  }

  void SetUp() override {
    logPath = dir.file("log");
    log.setLogType(LogClient::kFile, logPath.c_str());
    log.setLogLevel(2);
    ASSERT_EQ(listener.create(SOCK_STREAM), 0);
    InetSocketAddr address("127.0.0.1", 0);
    ASSERT_EQ(listener.bind(address), 0);
    InetSocketAddr bound;
    ASSERT_EQ(listener.getAddress(bound), 0);
    port = bound.getPort();
  }

  void TearDown() override { EXPECT_EQ(Thread::waitAll(3000), 0); }

  // Starts a pool; the pointer is valid until stop().
  EchoPool* startPool(int maxWorkers) {
    pool = new EchoPool(maxWorkers, &listener, &log, &record);
    EXPECT_EQ(pool->startPool(), 0);
    return pool;
  }
  void stop() {
    EXPECT_EQ(pool->stopPool(), 0);
    pool = nullptr;
    EXPECT_EQ(Thread::waitAll(3000), 0);
  }

  // A connected client socket to the pool.
  int connectClient() {
    int fd = zuv::test::connectTo("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    return fd;
  }
  // One request as the mail server makes it: send, read the answer, close at once.
  std::string askAndClose(const std::string& line) {
    int fd = connectClient();
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    timeval limit{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  static std::string readAll(int fd, int timeoutMs = 3000) {
    std::string answer;
    char buffer[256];
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
  }

  TempDir dir;
  std::string logPath;
  LogClient log{"pooltest"};
  InetSocket listener;
  int port = 0;
  Record record;
  EchoPool* pool = nullptr;
};

TEST_F(SocketPoolTest, WorkersStartLazilyWithTheFirstConnection) {
  startPool(4);
  Thread::sleep(100);
  EXPECT_EQ(record.jobsCreated.load(), 0);
  EXPECT_EQ(Thread::globalCount, 1) << "only the accept thread";
  EXPECT_EQ(requestLine(port, "PING\r\n"), "PASS: PING\r\n");
  EXPECT_EQ(record.jobsCreated.load(), 1);
  stop();
}

TEST_F(SocketPoolTest, OneWorkerServesInAcceptOrder) {
  startPool(1);
  record.hold = true;
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i) {
    int fd = connectClient();
    std::string line = "REQ" + std::to_string(i) + "\r\n";
    ASSERT_EQ(send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    clients.push_back(fd);
    // Let the accept thread take this one before the next connects.
    eventually([&] {
      return pool->queued() + static_cast<size_t>(record.executes.load()) >=
             static_cast<size_t>(i + 1);
    });
  }
  // All connections are accepted at once and queued although the worker is busy.
  EXPECT_EQ(pool->queued(), 4u);
  EXPECT_EQ(pool->workers(), 1);
  record.hold = false;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(readAll(clients[static_cast<size_t>(i)]), "PASS: REQ" + std::to_string(i) + "\r\n");
    close(clients[static_cast<size_t>(i)]);
  }
  stop();
  ASSERT_EQ(record.served.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(record.served[static_cast<size_t>(i)], "REQ" + std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(record.jobsCreated.load(), 1);
}

TEST_F(SocketPoolTest, NoMoreWorkersThanTheMaximum) {
  startPool(3);
  record.hold = true;
  std::vector<int> clients;
  for (int i = 0; i < 8; ++i) {
    int fd = connectClient();
    send(fd, "X\r\n", 3, 0);
    clients.push_back(fd);
  }
  eventually([&] { return pool->queued() + static_cast<size_t>(record.executes.load()) >= 8; });
  EXPECT_EQ(pool->workers(), 3);
  EXPECT_EQ(record.jobsCreated.load(), 3);
  record.hold = false;
  for (int fd : clients) {
    EXPECT_EQ(readAll(fd), "PASS: X\r\n");
    close(fd);
  }
  stop();
}

TEST_F(SocketPoolTest, WorkersAreKeptForLaterConnections) {
  // Eight clients, one request after another each, against four workers: a worker that
  // finds the queue already taken waits for the next connection instead of ending, so
  // no thread beyond the first four is ever started.
  startPool(4);
  constexpr int kClients = 8;
  constexpr int kRequests = 200;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequests; ++i) {
        std::string line = "C" + std::to_string(c) + "R" + std::to_string(i) + "\r\n";
        if (askAndClose(line) == "PASS: " + line) ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients * kRequests);
  EXPECT_LE(record.jobsCreated.load(), 4);
  EXPECT_EQ(pool->workers(), record.jobsCreated.load()) << "no worker has ended";
  stop();
}

TEST_F(SocketPoolTest, ConnectionIsClosedAfterTheGraceRead) {
  startPool(2);
  int fd = connectClient();
  send(fd, "KEEP\r\n", 6, 0);
  char buffer[64];
  ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  ASSERT_EQ(std::string(buffer, static_cast<size_t>(n)), "PASS: KEEP\r\n");
  auto start = Clock::now();
  // The peer keeps the connection open: the worker closes it about 200 ms later.
  EXPECT_EQ(readAll(fd), "");
  long long waited = elapsedMs(start);
  EXPECT_GE(waited, 150);
  EXPECT_LT(waited, 2000);
  close(fd);
  stop();
}

TEST_F(SocketPoolTest, SecondRequestOnAConnectionIsNeverAnswered) {
  startPool(2);
  int fd = connectClient();
  send(fd, "ONE\r\n", 5, 0);
  char buffer[64];
  ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  ASSERT_EQ(std::string(buffer, static_cast<size_t>(n)), "PASS: ONE\r\n");
  send(fd, "TWO\r\n", 5, MSG_NOSIGNAL);
  EXPECT_EQ(readAll(fd), "");
  close(fd);
  EXPECT_EQ(record.executes.load(), 1);
  stop();
}

TEST_F(SocketPoolTest, StopWithAnIdlePool) {
  startPool(4);
  EXPECT_EQ(requestLine(port, "A\r\n"), "PASS: A\r\n");
  auto start = Clock::now();
  stop();
  EXPECT_LT(elapsedMs(start), 2500);
}

TEST_F(SocketPoolTest, StopWithABusyPoolServesWhatIsQueued) {
  startPool(1);
  record.hold = true;
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    int fd = connectClient();
    send(fd, "Q\r\n", 3, 0);
    clients.push_back(fd);
  }
  eventually([&] { return pool->queued() >= 2 && record.executes.load() >= 1; });
  EXPECT_EQ(pool->queued(), 2u);
  EXPECT_EQ(record.executes.load(), 1);
  EXPECT_EQ(pool->stopPool(), 0);
  pool = nullptr;
  record.hold = false;
  for (int fd : clients) {
    EXPECT_EQ(readAll(fd), "PASS: Q\r\n");
    close(fd);
  }
  EXPECT_EQ(Thread::waitAll(3000), 0);
}

TEST_F(SocketPoolTest, AConnectionQueuedWhileTheLastWorkerEndsIsServed) {
  // The moment between a worker finding the queue empty and lowering the count:
  // a connection queued then must get a worker.
  auto* idle = new EchoPool(1, &listener, &log, &record);
  int fd = connectClient();
  auto* accepted = new InetSocket;
  ASSERT_EQ(listener.accept(accepted, 1000), 0);
  send(fd, "LATE\r\n", 6, 0);
  idle->pretendWorkers(1);
  idle->enqueue(accepted);
  idle->stopWorker();
  EXPECT_EQ(readAll(fd), "PASS: LATE\r\n");
  close(fd);
  EXPECT_EQ(record.jobsCreated.load(), 1);
  // The replacement waits for more work until the pool stops.
  EXPECT_EQ(idle->stopPool(), 0);
  eventually([&] { return idle->workers() == 0; });
  EXPECT_EQ(idle->workers(), 0);
  EXPECT_EQ(Thread::waitAll(3000), 0);
  delete idle;
}

TEST_F(SocketPoolTest, FailingAcceptDoesNotSpin) {
  // A socket that does not listen makes every accept fail at once.
  InetSocket notListening;
  ASSERT_EQ(notListening.create(SOCK_STREAM), 0);
  pool = new EchoPool(2, &notListening, &log, &record);
  EXPECT_EQ(pool->startPool(), 0);
  timespec cpuBefore, cpuAfter;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
  Thread::sleep(1000);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
  double cpu = static_cast<double>(cpuAfter.tv_sec - cpuBefore.tv_sec) +
               static_cast<double>(cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.5) << "the accept thread pauses after a failed accept";
  auto start = Clock::now();
  stop();
  EXPECT_LT(elapsedMs(start), 1000) << "a stop is seen after the pause";
}

// How often `text` occurs in `log`.
size_t occurrences(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

TEST_F(SocketPoolTest, AWorkerThatCannotStartIsLoggedOnceAndThePoolGoesOn) {
  record.startsAllowed = 1;
  startPool(4);
  record.hold = true;
  std::vector<int> clients;
  for (int i = 0; i < 6; ++i) {
    int fd = connectClient();
    std::string line = "B" + std::to_string(i) + "\r\n";
    ASSERT_EQ(send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    clients.push_back(fd);
  }
  eventually([&] { return pool->queued() + static_cast<size_t>(record.executes.load()) >= 6; });
  Thread::sleep(1200);  // the accept thread tries again meanwhile, and fails again
  EXPECT_EQ(pool->workers(), 1);
  record.hold = false;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(readAll(clients[static_cast<size_t>(i)]), "PASS: B" + std::to_string(i) + "\r\n");
    close(clients[static_cast<size_t>(i)]);
  }
  std::string logged = readFile(logPath);
  EXPECT_EQ(occurrences(logged, "Could not start a worker thread"), 1u) << logged;
  EXPECT_NE(logged.find("going on with 1 of 4 workers"), std::string::npos) << logged;

  // Starts work again: the next run of requests gets more workers, and that is logged.
  record.startsAllowed = 1 << 30;
  Thread::sleep(SocketPool::kStartRetryMs + 100);
  record.hold = true;
  clients.clear();
  for (int i = 0; i < 3; ++i) {
    int fd = connectClient();
    send(fd, "C\r\n", 3, 0);
    clients.push_back(fd);
  }
  eventually([&] { return record.jobsCreated.load() >= 3; });
  record.hold = false;
  for (int fd : clients) {
    EXPECT_EQ(readAll(fd), "PASS: C\r\n");
    close(fd);
  }
  EXPECT_GE(record.jobsCreated.load(), 3);
  logged = readFile(logPath);
  EXPECT_EQ(occurrences(logged, "Could not start a worker thread"), 1u) << logged;
  EXPECT_NE(logged.find("A worker thread started again after"), std::string::npos) << logged;
  stop();
}

TEST_F(SocketPoolTest, WithoutAnyWorkerAConnectionIsAnsweredBusyInItsTime) {
  record.startsAllowed = 0;
  record.queueLimitMs = 300;
  startPool(2);
  auto start = Clock::now();
  EXPECT_EQ(requestLine(port, "X\r\n", 5000), "ERROR: No worker free to serve the request\r\n");
  long long waited = elapsedMs(start);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 2000);
  EXPECT_EQ(record.executes.load(), 0);
  // Several at once are all answered, and logged once.
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i) {
    int fd = connectClient();
    send(fd, "Y\r\n", 3, 0);
    clients.push_back(fd);
  }
  for (int fd : clients) {
    EXPECT_EQ(readAll(fd), "ERROR: No worker free to serve the request\r\n");
    close(fd);
  }
  std::string logged = readFile(logPath);
  EXPECT_EQ(occurrences(logged, "Could not start a worker thread"), 1u) << logged;
  EXPECT_EQ(occurrences(logged, "answered busy;"), 1u) << logged;

  // Once a worker can be started, the next connection is served.
  record.startsAllowed = 1 << 30;
  Thread::sleep(SocketPool::kStartRetryMs + 100);
  EXPECT_EQ(requestLine(port, "Z\r\n"), "PASS: Z\r\n");
  EXPECT_NE(readFile(logPath).find("A worker thread started again"), std::string::npos);
  stop();
}

TEST_F(SocketPoolTest, ANewStartIsTriedWhileConnectionsWaitWithoutAWorker) {
  // No worker at first; starts become possible while the connection waits: it is served
  // by the next try of the accept thread, before its time is up.
  record.startsAllowed = 0;
  record.queueLimitMs = 5000;
  startPool(2);
  int fd = connectClient();
  send(fd, "W\r\n", 3, 0);
  eventually([&] { return readFile(logPath).find("Could not start") != std::string::npos; });
  record.startsAllowed = 1 << 30;
  auto start = Clock::now();
  EXPECT_EQ(readAll(fd, 5000), "PASS: W\r\n");
  EXPECT_LT(elapsedMs(start), 2000);
  close(fd);
  stop();
}

// The answer to `line` sent by a child that runs as `uid`.
std::string requestAs(uid_t uid, int port, const std::string& line) {
  return zuv::test::runAs(uid, [&] { return requestLine(port, line); });
}

TEST_F(SocketPoolTest, APeerOfAnotherAccountIsClosedUnanswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (a child changes its user id)";
  startPool(2);
  const uid_t other = static_cast<uid_t>(300000 + getpid() % 100000);
  EXPECT_EQ(requestAs(other, port, "MINE\r\n"), "");
  EXPECT_EQ(requestLine(port, "ROOT\r\n"), "PASS: ROOT\r\n");
  EXPECT_EQ(requestAs(0, port, "ROOT\r\n"), "PASS: ROOT\r\n");
  stop();
  EXPECT_EQ(record.served, std::vector<std::string>({"ROOT\r\n", "ROOT\r\n"}));
  std::string logged = readFile(logPath);
  EXPECT_NE(logged.find("[WARNING] Connection from 127.0.0.1:"), std::string::npos) << logged;
  EXPECT_NE(logged.find("refused: its socket belongs to user id " + std::to_string(other) +
                        ", not to root or to this daemon's user id 0"),
            std::string::npos)
      << logged;
}

TEST_F(SocketPoolTest, APeerThatClosedBeforeItIsLookedAtIsNotTakenForRoot) {
  // The kernel names root as the owner of a socket that its process has closed: such a
  // peer proves no account and is closed unanswered.
  startPool(1);
  record.hold = true;
  int busy = connectClient();
  send(busy, "HELD\r\n", 6, 0);
  eventually([&] { return record.executes.load() == 1; });
  int gone = connectClient();
  send(gone, "GONE\r\n", 6, 0);
  close(gone);
  eventually([&] { return pool->queued() == 1; });
  record.hold = false;
  EXPECT_EQ(readAll(busy), "PASS: HELD\r\n");
  close(busy);
  eventually([&] { return readFile(logPath).find("the socket is closed") != std::string::npos; });
  stop();
  EXPECT_EQ(record.executes.load(), 1);
  EXPECT_NE(readFile(logPath).find("refused: the account of its socket is unknown (the socket is "
                                   "closed)"),
            std::string::npos);
}

TEST(LocalAddressSetTest, LoopbackAndOwnAddressesOnly) {
  LocalAddressSet local;
  in_addr address;
  inet_pton(AF_INET, "127.0.0.1", &address);
  EXPECT_TRUE(local.contains(address));
  inet_pton(AF_INET, "127.200.3.4", &address);
  EXPECT_TRUE(local.contains(address)) << "the whole loopback network";
  inet_pton(AF_INET, "192.0.2.77", &address);
  EXPECT_FALSE(local.contains(address));
  EXPECT_FALSE(local.contains(address)) << "a second miss does not change the answer";
}

}  // namespace
