// Requests per second of the worker pool against a plain single-threaded
// accept-answer-close loop doing the same work, at 1, 8 and 64 concurrent clients
// that close right after reading the answer; and the resident memory of a pool idle
// and with 128 connections in service. Each server runs in a child process of its
// own; the clients are connections driven by event-loop threads of this process, all
// on the loopback interface.
// Every figure is taken in a network namespace of its own (when run as root), so that
// the TIME_WAIT connections of one figure do not slow the connects of the next.
// Then the pool when each request logs two information lines, as a SIGN of zuvdksd does,
// at log level 2 (the daemons' default) to a log file and to the system log, beside log
// level 1, where those lines are not written; the system log is a /dev/log socket of the
// figure's own mount namespace, read as fast as lines come by a thread of the benchmark.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/InetSocket.h"
#include "framework/LogClient.h"
#include "framework/SocketJob.h"
#include "framework/SocketPool.h"
#include "framework/Thread.h"
#include "support/BenchWords.h"
#include "support/MachineTicks.h"
#include "support/PrivateNamespace.h"
#include "support/SyslogCapture.h"

namespace {

enum class Work { kTrivial, kBurn250us, kHold, kLogged };

// Where the pool's log goes: nowhere; a log file at level 1 (the request's lines are not
// written); a log file or the system log at level 2.
enum class Sink { kNone, kLevel1File, kFile, kSyslog };

constexpr int kMaxWorkers = 16;  // the daemons' default processingThreads
// Seconds counted per figure; BENCH_SECONDS overrides.
double secondsPerRun() {
  const char* text = getenv("BENCH_SECONDS");
  double seconds = text != nullptr ? atof(text) : 1.0;
  return seconds > 0 ? seconds : 1.0;
}

double threadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Spends about 250 microseconds of CPU, as one RSA-2048 signature does.
void burn() {
  double until = threadCpuSeconds() + 250e-6;
  volatile unsigned sink = 0;
  while (threadCpuSeconds() < until) {
    for (int i = 0; i < 200; ++i) sink = sink * 31 + static_cast<unsigned>(i);
  }
}

// One request: read the line, do the work, answer.
void serve(InetSocket* connection, Work work, LogClient* log) {
  char line[2048];
  int n = connection->recv(line, 2047, 0, 400);
  if (n <= 0) return;
  if (work == Work::kBurn250us) burn();
  if (work == Work::kLogged) {
    line[n] = '\0';
    line[strcspn(line, "\r\n")] = '\0';
    log->logInfo("<%s> Signature created (RSA-SHA1, selector mail, domain example.com)",
                 n > 6 ? line + 6 : "");
    log->logInfo("Signing message completed.");
  }
  if (work == Work::kHold) {
    char release;
    // A byte, the client's close and the time-out all end the hold alike.
    (void)connection->recv(&release, 1, 0, 20000);
  }
  static const char kAnswer[] = "PASS: done\r\n";
  // Not examined here: the clients count the answers they get.
  (void)connection->send(kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL, 400);
}

class BenchJob : public SocketJob {
 public:
  BenchJob(LogClient* log, SocketPool* pool, Work work)
      : SocketJob(log, nullptr, pool), work(work) {}
  void execute(InetSocket* connection) override { serve(connection, work, log); }
  Work work;
};

class BenchPool : public SocketPool {
 public:
  BenchPool(int maxWorkers, InetSocket* listenSocket, LogClient* log, Work work)
      : SocketPool(maxWorkers, listenSocket, log), work(work) {}
  SocketJob* createJob() override {
    ++jobsCreated;
    return new BenchJob(log, this, work);
  }
  static std::atomic<long> jobsCreated;
  Work work;
};

std::atomic<long> BenchPool::jobsCreated{0};

int listenOn(InetSocket& listener) {
  if (listener.create(SOCK_STREAM) != 0) return -1;
  InetSocketAddr address("127.0.0.1", 0);
  if (listener.bind(address) != 0) return -1;
  InetSocketAddr bound;
  if (listener.getAddress(bound) != 0) return -1;
  return bound.getPort();
}

struct Server {
  pid_t pid = -1;
  int port = -1;
};

// Starts a server process: the pool (maxWorkers) or the plain loop (maxWorkers 0); the
// pool's log goes to `sink` (the log file `logPath`).
Server startServer(int maxWorkers, Work work, Sink sink = Sink::kNone,
                   const std::string& logPath = "") {
  int ready[2];
  if (pipe(ready) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    InetSocket listener;
    int port = listenOn(listener);
    ::listen(listener.getFd(), 1024);
    if (write(ready[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
    close(ready[1]);
    if (maxWorkers == 0) {
      for (;;) {
        InetSocket connection;
        if (listener.accept(&connection, -1) != 0) continue;
        serve(&connection, work, nullptr);
      }
    }
    LogClient log("bench_pool");
    if (sink == Sink::kNone) {
      log.setLogType(9, nullptr);  // a sink that writes nothing
    } else if (sink == Sink::kSyslog) {
      log.setLogType(LogClient::kSyslog, nullptr);
    } else {
      log.setLogType(LogClient::kFile, logPath.c_str());
    }
    log.setLogLevel(sink == Sink::kFile || sink == Sink::kSyslog ? 2 : 1);
    Thread::init();
    (void)(new BenchPool(maxWorkers, &listener, &log, work))->startPool();  // always 0
    int sig = 0;
    sigwait(&stop, &sig);
    if (getenv("BENCH_DEBUG"))
      fprintf(stderr, "jobs created: %ld\n", BenchPool::jobsCreated.load());
    _exit(0);
  }
  close(ready[1]);
  Server server;
  server.pid = pid;
  if (read(ready[0], &server.port, sizeof(server.port)) != sizeof(server.port)) server.port = -1;
  close(ready[0]);
  return server;
}

void stopServer(Server& server) {
  if (server.pid <= 0) return;
  // The pool process ends on SIGTERM (printing its figures when asked); the loop has
  // SIGTERM blocked, so it gets SIGKILL after a moment.
  kill(server.pid, SIGTERM);
  for (int i = 0; i < 50 && waitpid(server.pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (i == 49) kill(server.pid, SIGKILL);
  }
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
}

// A client that closes first keeps its end in TIME_WAIT, and the kernel reuses such a
// port only a second later; at tens of thousands of connections a second one source
// address runs out of ports. The clients therefore spread their connections over many
// loopback source addresses (127.1.0.0/16), with the port chosen at connect time.
int connectTo(int port, int socketFlags = 0) {
  static std::atomic<unsigned> next{0};
  int fd = socket(AF_INET, SOCK_STREAM | socketFlags, 0);
  unsigned n = next.fetch_add(1, std::memory_order_relaxed) % 65000u;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (n + 1));
  int on = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// CPU seconds (user and system) that process `pid` has used so far.
double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Rate {
  double perSecond;
  double serverCores;      // CPU the server process used, in cores
  double stolen;           // share of the machine's processor time the host took meanwhile
  long answered;           // answers the clients got in all, the warm-up included
  double linesPerRequest;  // log lines received per answer (logging figures)
};

// Sends requests as `count` concurrent clients of their own would, each doing one
// request after another as the mail server makes it: connect, send the line, read the
// answer, close. The clients are connections driven by one event loop, so that the
// client side costs the server's processors as little as it can (no thread switch per
// request on this side).
class ClientDriver {
 public:
  ClientDriver(int port, int count) : port(port), slots(static_cast<size_t>(count), -1) {}

  void run(const std::atomic<bool>& go, const std::atomic<bool>& stop, std::atomic<long>& done,
           std::atomic<long>& failed) {
    while (!go.load()) std::this_thread::yield();
    int events = epoll_create1(0);
    for (size_t i = 0; i < slots.size(); ++i) open(events, i, failed);
    epoll_event ready[64];
    while (!stop.load()) {
      int n = epoll_wait(events, ready, 64, 50);
      for (int e = 0; e < n; ++e) {
        size_t i = ready[e].data.u32;
        if (ready[e].events & EPOLLOUT) {
          // Connected: send the request and wait for the answer.
          static const char kRequest[] = "SIGN: /var/spool/queue/message\r\n";
          epoll_event in{};
          in.events = EPOLLIN;
          in.data.u32 = static_cast<uint32_t>(i);
          if (send(slots[i], kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL) !=
                  static_cast<ssize_t>(sizeof(kRequest) - 1) ||
              epoll_ctl(events, EPOLL_CTL_MOD, slots[i], &in) != 0) {
            ++failed;
            close(slots[i]);
            open(events, i, failed);
          }
          continue;
        }
        char answer[64];
        ssize_t got = recv(slots[i], answer, sizeof(answer), 0);
        if (got > 0) {
          ++done;
        } else {
          ++failed;
        }
        close(slots[i]);
        open(events, i, failed);
      }
    }
    for (int fd : slots) {
      if (fd >= 0) close(fd);
    }
    close(events);
  }

 private:
  // Starts the next connection of client `i` (non-blocking; its completion shows as
  // writable).
  void open(int events, size_t i, std::atomic<long>& failed) {
    slots[i] = -1;
    int fd = connectTo(port, SOCK_NONBLOCK);
    if (fd < 0) {
      ++failed;
      return;
    }
    epoll_event out{};
    out.events = EPOLLOUT;
    out.data.u32 = static_cast<uint32_t>(i);
    if (epoll_ctl(events, EPOLL_CTL_ADD, fd, &out) != 0) {
      close(fd);
      ++failed;
      return;
    }
    slots[i] = fd;
  }

  int port;
  std::vector<int> slots;
};

Rate requestsPerSecond(pid_t server, int port, int clients) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> done{0}, failed{0};
  // Up to four event-loop threads share the clients.
  int loops = std::min(clients, 4);
  std::vector<std::unique_ptr<ClientDriver>> drivers;
  std::vector<std::thread> threads;
  for (int t = 0; t < loops; ++t) {
    int share = clients / loops + (t < clients % loops ? 1 : 0);
    drivers.push_back(std::make_unique<ClientDriver>(port, share));
    ClientDriver* driver = drivers.back().get();
    threads.emplace_back([&, driver] { driver->run(go, stop, done, failed); });
  }
  // A short warm-up starts the workers before the count begins.
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long before = done.load();
  double cpuBefore = processCpuSeconds(server);
  zuv::test::MachineTicks ticksBefore = zuv::test::machineTicks();
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(secondsPerRun()));
  long after = done.load();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpuAfter = processCpuSeconds(server);
  double stolen = zuv::test::stolenShare(ticksBefore, zuv::test::machineTicks());
  stop = true;
  for (auto& t : threads) t.join();
  if (failed.load() > 0) fprintf(stderr, "  (%ld requests failed)\n", failed.load());
  return {static_cast<double>(after - before) / seconds, (cpuAfter - cpuBefore) / seconds, stolen,
          done.load(), 0};
}

long linesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  long lines = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    lines += std::count(buffer, buffer + in.gcount(), '\n');
  }
  return lines;
}

// A /dev/log of this mount namespace's own (the capture makes /dev writable and raises
// the datagram queue), whose entries a thread counts as fast as they come.
class SystemLogCounter {
 public:
  SystemLogCounter() {
    if (!capture.error().empty()) return;
    unlink("/dev/log");
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    reader = std::thread([this] {
      char entry[4096];
      while (reading.load()) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20) != 1) continue;
        while (recv(fd, entry, sizeof entry, MSG_DONTWAIT) > 0) ++entries;
      }
    });
  }
  ~SystemLogCounter() {
    reading = false;
    if (reader.joinable()) reader.join();
    if (fd >= 0) close(fd);
  }
  bool ok() const { return reader.joinable(); }
  long count() const { return entries.load(); }

 private:
  zuv::test::SyslogCapture capture;
  int fd = -1;
  std::atomic<bool> reading{true};
  std::atomic<long> entries{0};
  std::thread reader;
};

// Measures one server (the pool with `maxWorkers`, or the loop with 0) at `clients`
// in a child process that runs in fresh network and mount namespaces where it can have
// them; with a sink, also the log lines the pool wrote per answer.
Rate measureInFreshNetwork(int maxWorkers, Work work, int clients, Sink sink = Sink::kNone) {
  int result[2];
  if (pipe(result) != 0) return {0, 0, 0, 0, 0};
  pid_t pid = fork();
  if (pid == 0) {
    close(result[0]);
    zuv::test::NamespaceOptions network;
    network.uts = false;
    zuv::test::enterPrivateNamespaces(network);
    char pattern[] = "/tmp/bench_pool.XXXXXX";
    std::string dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    std::string logPath = dir + "/bench.log";
    std::unique_ptr<SystemLogCounter> systemLog;
    if (sink == Sink::kSyslog) systemLog = std::make_unique<SystemLogCounter>();
    Rate rate{0, 0, 0, 0, 0};
    if (sink != Sink::kSyslog || systemLog->ok()) {
      Server server = startServer(maxWorkers, work, sink, logPath);
      rate = requestsPerSecond(server.pid, server.port, clients);
      // The log has a moment to write what it holds; then its lines are counted.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      long lines = sink == Sink::kSyslog ? systemLog->count() : linesOf(logPath);
      if (rate.answered > 0) rate.linesPerRequest = static_cast<double>(lines) / rate.answered;
      stopServer(server);
    }
    systemLog.reset();
    unlink(logPath.c_str());
    rmdir(dir.c_str());
    if (write(result[1], &rate, sizeof(rate)) != sizeof(rate)) _exit(1);
    _exit(0);
  }
  close(result[1]);
  Rate rate{0, 0, 0, 0, 0};
  if (read(result[0], &rate, sizeof(rate)) != sizeof(rate)) rate = {0, 0, 0, 0, 0};
  close(result[0]);
  waitpid(pid, nullptr, 0);
  return rate;
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

long threadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

// The cores this process may run on (a taskset limit counts).
unsigned allowedCores() {
  cpu_set_t allowed;
  unsigned cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                       ? static_cast<unsigned>(CPU_COUNT(&allowed))
                       : std::thread::hardware_concurrency();
  return std::max(1u, cores);
}

// BENCH_ONLY=<figure>:<clients> (e.g. "250us-cpu:64") takes that figure alone: whether
// the figure `name` at `clients` is left out.
bool leftOut(const char* name, int clients) {
  const char* only = getenv("BENCH_ONLY");
  return only != nullptr && std::string(only) != std::string(name) + ":" + std::to_string(clients);
}

// Server CPU per request (user and system) in microseconds, which a busy machine
// disturbs less than the rates.
double cpuPerRequest(const Rate& r) {
  return r.perSecond > 0 ? r.serverCores / r.perSecond * 1e6 : 0;
}

// The figures of the pool against the loop that its cost and its gain are told from.
struct PoolAgainstLoop {
  double trivialRatioAt1 = 0;  // pool / loop, a trivial request and 1 client
  double burnAt64 = 0;         // the pool's rate, 250 us of CPU and 64 clients
  double burnLoop = 0;         // the loop's rate, 250 us of CPU and 64 clients
};

// The pool beside the plain loop, a trivial request and one of 250 us of CPU, at 1, 8 and
// 64 clients.
PoolAgainstLoop benchPoolAgainstLoop() {
  struct Figure {
    Work work;
    const char* name;
  } works[] = {{Work::kTrivial, "trivial"}, {Work::kBurn250us, "250us-cpu"}};
  const char* const described[] = {
      "a trivial request (read a line, answer it)",
      "a request that spends 250 us of CPU, as an RSA-2048 signature does"};
  PoolAgainstLoop figures;
  for (const auto& w : works) {
    printf("%s:\n", described[&w - works]);
    for (int clients : {1, 8, 64}) {
      if (leftOut(w.name, clients)) continue;
      Rate loopMeasure = measureInFreshNetwork(0, w.work, clients);
      double loopRate = loopMeasure.perSecond;
      Rate poolMeasure = measureInFreshNetwork(kMaxWorkers, w.work, clients);
      double poolRate = poolMeasure.perSecond;
      double ratio = loopRate > 0 ? poolRate / loopRate : 0;
      printf("  %s pool %6.0f requests per second, loop %6.0f (pool = %.2f times the loop); "
             "CPU per request: pool %.1f us, loop %.1f us; the pool kept %.2f cores busy; steal "
             "%.0f%%/%.0f%%\n",
             zuv::test::clientsText(clients).c_str(), poolRate, loopRate, ratio,
             cpuPerRequest(poolMeasure), cpuPerRequest(loopMeasure), poolMeasure.serverCores,
             loopMeasure.stolen * 100, poolMeasure.stolen * 100);
      fflush(stdout);
      if (w.work == Work::kTrivial && clients == 1) figures.trivialRatioAt1 = ratio;
      if (w.work == Work::kBurn250us && clients == 64) figures.burnLoop = loopRate;
      if (w.work == Work::kBurn250us && clients == 64) figures.burnAt64 = poolRate;
    }
  }
  return figures;
}

// What the pool costs and what it gains on `cores` cores, told from `figures`.
void printPoolCostAndGain(unsigned cores, const PoolAgainstLoop& figures) {
  double parallel = std::min<double>(cores, kMaxWorkers);
  printf("What the pool costs: with 1 client and a trivial request it serves %.0f%% as many "
         "requests as the plain loop (the hand-over from the accepting thread to a worker).\n",
         100.0 * figures.trivialRatioAt1);
  double spread = figures.burnLoop > 0 ? figures.burnAt64 / (parallel * figures.burnLoop) : 0;
  printf("What the pool gains: with 64 clients and 250 us of CPU per request it serves %.2f "
         "times as many requests as the plain loop, which uses one core; with min(cores, "
         "workers) = %.0f cores it could serve %.0f times as many, and reaches %.0f%% of that.\n",
         figures.burnLoop > 0 ? figures.burnAt64 / figures.burnLoop : 0, parallel, parallel,
         100.0 * spread);
}

// The sinks of the pool's log that a logged request is measured with; the first, level 1,
// is what the others are compared with.
struct LogFigure {
  Sink sink;
  const char* name;
  const char* described;
};
constexpr LogFigure kLogFigures[] = {
    {Sink::kLevel1File, "log-level1", "log level 1, log file (the two lines are not written)"},
    {Sink::kFile, "log-file", "log level 2, log file"},
    {Sink::kSyslog, "log-syslog", "log level 2, system log"},
};
constexpr int kLogClients[] = {1, 8, 64};
// Requests per second of each log figure at each count of clients (0: not measured).
using LogRates = std::array<std::array<double, 3>, 3>;

// The pool when each request logs two lines, to each sink at 1, 8 and 64 clients.
LogRates benchLogging() {
  LogRates logRates{};
  printf("Each request logs two information lines, as a SIGN of zuvdksd does (\"lines\": log "
         "lines received per request answered, 2 when none was lost):\n");
  for (const LogFigure& f : kLogFigures) {
    printf("%s:\n", f.described);
    for (int c = 0; c < 3; ++c) {
      if (leftOut(f.name, kLogClients[c])) continue;
      if (f.sink == Sink::kSyslog && geteuid() != 0) {
        printf("  (not root: no system log of the benchmark's own; skipped)\n");
        break;
      }
      Rate r = measureInFreshNetwork(kMaxWorkers, Work::kLogged, kLogClients[c], f.sink);
      logRates[&f - kLogFigures][c] = r.perSecond;
      char lines[32] = "";
      if (f.sink != Sink::kLevel1File)
        snprintf(lines, sizeof lines, "; lines %.2f", r.linesPerRequest);
      printf("  %s pool %6.0f requests per second; CPU per request %.1f us; steal %.0f%%%s\n",
             zuv::test::clientsText(kLogClients[c]).c_str(), r.perSecond, cpuPerRequest(r),
             r.stolen * 100, lines);
      fflush(stdout);
    }
  }
  return logRates;
}

// Each sink at level 2 against level 1, for the counts of clients measured with both.
void printLoggingAgainstLevel1(const LogRates& logRates) {
  for (int f = 1; f < 3; ++f) {
    printf("%s, against level 1:", kLogFigures[f].described);
    for (int c = 0; c < 3; ++c) {
      if (logRates[0][c] > 0 && logRates[f][c] > 0) {
        printf(" %d client%s %.0f%%;", kLogClients[c], kLogClients[c] == 1 ? "" : "s",
               100.0 * logRates[f][c] / logRates[0][c]);
      }
    }
    printf("\n");
  }
}

// Resident memory of a pool process, idle and with 128 connections in service.
void benchResidentMemory() {
  Server pool = startServer(128, Work::kHold);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long idle = residentKiB(pool.pid);
  std::vector<int> held;
  for (int i = 0; i < 128; ++i) {
    int fd = connectTo(pool.port);
    if (fd < 0) continue;
    send(fd, "HOLD\r\n", 6, MSG_NOSIGNAL);
    held.push_back(fd);
  }
  for (int i = 0; i < 100 && threadCount(pool.pid) < 129; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long busy = residentKiB(pool.pid);
  long threads = threadCount(pool.pid);
  for (int fd : held) {
    send(fd, "x", 1, MSG_NOSIGNAL);
    char answer[64];
    recv(fd, answer, sizeof(answer), 0);
    close(fd);
  }
  stopServer(pool);
  printf("Resident memory of a process with a pool of 128 workers: idle %ld KiB; serving %zu "
         "connections at once %ld KiB (%ld threads)\n",
         idle, held.size(), busy, threads);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const unsigned cores = allowedCores();
  printf("The daemons' worker pool on %u cores: requests per second through a pool of %d "
         "workers (the default processingThreads), beside a plain loop that accepts, serves and "
         "closes one connection at a time with the same work; clients close right after the "
         "answer; %.1f s per figure%s. \"CPU\": the server's processor time per request; "
         "\"steal\": the share of the machine's CPU time that the host of this virtual machine "
         "gave to others meanwhile (loop/pool).\n",
         cores, kMaxWorkers, secondsPerRun(),
         geteuid() == 0 ? ", each in a fresh network namespace" : "");
  printPoolCostAndGain(cores, benchPoolAgainstLoop());
  printLoggingAgainstLevel1(benchLogging());
  benchResidentMemory();
  return 0;
}
