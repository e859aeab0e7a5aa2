// Benchmark of zuvmilter: conversations per second at 1, 8 and 64 concurrent mail-server
// clients with 3 KiB messages, to a libmilter milter that accepts everything, beside a
// direct milter client of this program's own that holds the same conversation with the
// same milter; then the bridge's resident memory idle, under 64 conversations and
// while one 50 MiB message passes through it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BenchWords.h"
#include "support/DaemonProcess.h"

using namespace zuv::test;
using Clock = std::chrono::steady_clock;

namespace {

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* buffer, size_t length) {
  size_t got = 0;
  while (got < length) {
    ssize_t n = recv(fd, buffer + got, length - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string packet(char command, const std::string& data = std::string()) {
  uint32_t length = htonl(static_cast<uint32_t>(data.size() + 1));
  std::string bytes(reinterpret_cast<const char*>(&length), 4);
  bytes.push_back(command);
  return bytes + data;
}

// Reads one reply; its command letter, or 0 on failure.
char reply(int fd) {
  char header[4];
  if (!readAll(fd, header, 4)) return 0;
  uint32_t length;
  memcpy(&length, header, 4);
  length = ntohl(length);
  if (length == 0 || length > (1u << 20)) return 0;
  std::string body(length, '\0');
  if (!readAll(fd, body.data(), length)) return 0;
  return body[0];
}

// The direct client: the same conversation as the bridge holds, read from the same file.
bool directConversation(int milterPort, const std::string& path) {
  int fd = connectTo("127.0.0.1", milterPort);
  if (fd < 0) return false;
  bool ok = false;
  do {
    uint32_t words[3] = {htonl(2), htonl(0x3F), htonl(0)};
    if (!sendAll(fd, packet('O', std::string(reinterpret_cast<char*>(words), 12))) ||
        reply(fd) != 'O')
      break;
    uint16_t port = htons(25);
    std::string connectData = std::string(1, '\0') + "4" +
                              std::string(reinterpret_cast<char*>(&port), 2) + "127.0.0.1" +
                              std::string(1, '\0');
    const std::string steps[] = {packet('C', connectData), packet('H', std::string("h\0", 2)),
                                 packet('M', std::string("<a@b>\0", 6)),
                                 packet('R', std::string("<c@d>\0", 6))};
    bool good = true;
    for (const std::string& step : steps)
      if (!sendAll(fd, step) || reply(fd) != 'c') good = false;
    if (!good) break;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t blank = text.find("\r\n\r\n");
    size_t at = 0;
    while (at < blank + 2) {
      size_t end = text.find("\r\n", at);
      std::string line = text.substr(at, end - at);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      if (!sendAll(fd, packet('L', line.substr(0, colon) + std::string(1, '\0') + value +
                                       std::string(1, '\0'))) ||
          reply(fd) != 'c')
        good = false;
      at = end + 2;
      if (at == blank + 2) break;
    }
    if (!good || !sendAll(fd, packet('N')) || reply(fd) != 'c') break;
    for (size_t b = blank + 4; b < text.size(); b += 8192)
      if (!sendAll(fd, packet('B', text.substr(b, 8192))) || reply(fd) != 'c') good = false;
    if (!good || !sendAll(fd, packet('E')) || reply(fd) != 'a') break;
    ok = true;
  } while (false);
  close(fd);
  return ok;
}

std::mutex failureLock;
std::string firstFailure;

bool bridgeConversation(int bridgePort, const std::string& path) {
  int fd = connectTo("127.0.0.1", bridgePort);
  if (fd < 0) return false;
  bool ok = sendAll(fd, "FROM: a@b\r\nRCPT: c@d\r\nEHLO: h\r\nVERI: " + path + "\r\n");
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[512];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (ok && answer == "PASS:%20Continue%20delivery\r\n") return true;
  std::lock_guard<std::mutex> guard(failureLock);
  if (firstFailure.empty()) firstFailure = answer.empty() ? "(no answer)" : answer;
  return false;
}

// Runs `clients` threads doing conversations for `seconds`; conversations per second.
template <typename F>
double rate(int clients, double seconds, F conversation, long* failures) {
  std::atomic<long> done{0}, failed{0};
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      while (Clock::now() < deadline) {
        if (conversation(i))
          ++done;
        else
          ++failed;
      }
    });
  for (std::thread& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  *failures = failed;
  return done / elapsed;
}

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// CPU time (user + system) used by `pid` so far, in milliseconds.
double cpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    if (i == 15) break;
  }
  return ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// The host's count of connections dropped because a listen queue was full (all
// sockets of the host, from /proc/net/netstat).
long listenOverflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ListenOverflows") return std::atol(value.c_str());
  }
  return -1;
}

// Samples the resident size of `pid` while `work` runs; the largest value.
template <typename F>
long peakWhile(pid_t pid, F work) {
  std::atomic<bool> running{true};
  std::atomic<long> peak{residentKb(pid)};
  std::thread sampler([&] {
    while (running) {
      long now = residentKb(pid);
      if (now > peak) peak = now;
      usleep(2000);
    }
  });
  work();
  running = false;
  sampler.join();
  return peak;
}

// The milter that accepts everything and the bridge in front of it, each on its port.
struct Peers {
  int milterPort = 0;
  DaemonProcess milter;
  int bridgePort = 0;
  DaemonProcess bridge;
};

// Starts the accepting milter and zuvmilter, its configuration and log in `dir`; false
// after telling which did not start.
bool startPeers(TempDir& dir, Peers& peers) {
  peers.milterPort = freePort();
  if (!peers.milter.start(ACCEPT_MILTER_PATH,
                          {"inet:" + std::to_string(peers.milterPort) + "@127.0.0.1"}) ||
      !peers.milter.waitForPort(peers.milterPort, 10000)) {
    fprintf(stderr, "the accepting milter did not start\n");
    return false;
  }
  peers.bridgePort = freePort();
  writeFile(dir.file("zuvmilter.conf"),
            "bindIp \"127.0.0.1\" bindPort " + std::to_string(peers.bridgePort) + " milterPort " +
                std::to_string(peers.milterPort) +
                " processingThreads 64 logLevel 0 logType \"file\" logFile \"" +
                dir.file("zuvmilter.log") + "\"\n");
  if (!peers.bridge.start(ZUVMILTER_PATH,
                          {"-f", "-u", "root", "-g", "root", "-c", dir.file("zuvmilter.conf")}) ||
      !peers.bridge.waitForPort(peers.bridgePort, 10000)) {
    fprintf(stderr, "zuvmilter did not start\n");
    return false;
  }
  return true;
}

// One 3 KB message per client, as the mail server writes one file per message.
std::vector<std::string> writeMessages(TempDir& dir) {
  std::vector<std::string> paths;
  for (int i = 0; i < 64; ++i) {
    std::string body;
    while (body.size() < 2900) body += "A line of the message body, long enough to be a line.\r\n";
    std::string text = "From: a@b\r\nTo: c@d\r\nSubject: message " + std::to_string(i) +
                       "\r\nDate: Wed, 16 Dec 2026 09:00:00 +0000\r\nMessage-ID: <" +
                       std::to_string(i) + "@b>\r\n\r\n" + body;
    paths.push_back(dir.file("msg" + std::to_string(i)));
    writeFile(paths.back(), text);
  }
  return paths;
}

// Bridge and direct client take turns in slices, so that both meet the same load of
// a shared machine; a warm-up round first lets the bridge start its workers.
constexpr int kSlices = 4;
constexpr double kSliceSeconds = 1.0;

// Conversations per second through the bridge and directly at `clients` at once; the
// bridge's largest resident size meanwhile.
long conversationsAt(Peers& peers, const std::vector<std::string>& paths, int clients) {
  long warmupFailures = 0;
  rate(
      clients, 0.5, [&](int i) { return bridgeConversation(peers.bridgePort, paths[i]); },
      &warmupFailures);
  long bridgeFailures = 0, directFailures = 0;
  long overflowsBefore = listenOverflows();
  double bridgeSum = 0, directSum = 0;
  double cpuBefore = cpuMs(peers.bridge.pid());
  long peak = 0;
  for (int slice = 0; slice < kSlices; ++slice) {
    long failed = 0;
    long slicePeak = peakWhile(peers.bridge.pid(), [&] {
      bridgeSum += rate(
          clients, kSliceSeconds,
          [&](int i) { return bridgeConversation(peers.bridgePort, paths[i]); }, &failed);
    });
    bridgeFailures += failed;
    if (slicePeak > peak) peak = slicePeak;
    directSum += rate(
        clients, kSliceSeconds,
        [&](int i) { return directConversation(peers.milterPort, paths[i]); }, &failed);
    directFailures += failed;
  }
  double bridgeRate = bridgeSum / kSlices;
  double directRate = directSum / kSlices;
  double cpuPerConversation =
      (cpuMs(peers.bridge.pid()) - cpuBefore) / (bridgeRate * kSlices * kSliceSeconds);
  printf("  %s through zuvmilter %6.0f per second, direct %6.0f (zuvmilter = %3.0f%% of "
         "direct); zuvmilter's CPU time %.0f us per conversation; listen overflows %ld",
         clientsText(clients).c_str(), bridgeRate, directRate, 100.0 * bridgeRate / directRate,
         cpuPerConversation * 1000.0, listenOverflows() - overflowsBefore);
  if (bridgeFailures || directFailures)
    printf(" (failed: through zuvmilter %ld, direct %ld)", bridgeFailures, directFailures);
  if (warmupFailures)
    printf(" (failed in the uncounted warm-up round: %ld through zuvmilter)", warmupFailures);
  printf("\n");
  return peak;
}

// Conversations per second at 1, 8 and 64 clients; the bridge's largest resident size
// under 64.
long benchConversations(Peers& peers, const std::vector<std::string>& paths) {
  printf("zuvmilter: conversations per second with messages of %zu bytes (about 3 KiB) to a "
         "libmilter milter that accepts everything, beside a direct milter client of this "
         "benchmark that holds the same conversation with the same milter; the two take turns "
         "in %d slices of %.0f s per figure.\n",
         readFile(paths[0]).size(), kSlices, kSliceSeconds);
  long under64 = 0;
  for (int clients : {1, 8, 64}) {
    long peak = conversationsAt(peers, paths, clients);
    if (clients == 64) under64 = peak;
  }
  return under64;
}

// How the 50 MiB message passed through the bridge.
struct BigMessage {
  bool ok = false;
  double seconds = 0;
  long before = 0;  // the bridge's resident size before, KiB
  long peak = 0;    // and its largest meanwhile
};

// One 50 MiB message: the bridge streams it in pieces.
BigMessage passBigMessage(TempDir& dir, Peers& peers) {
  std::string big = dir.file("big");
  {
    std::ofstream out(big, std::ios::binary);
    out << "From: a@b\r\nTo: c@d\r\nSubject: big\r\n\r\n";
    std::string line(998, 'x');
    line += "\r\n";
    for (size_t written = 0; written < 50u * 1024 * 1024; written += line.size()) out << line;
  }
  BigMessage result;
  result.before = residentKb(peers.bridge.pid());
  auto bigStart = Clock::now();
  result.peak =
      peakWhile(peers.bridge.pid(), [&] { result.ok = bridgeConversation(peers.bridgePort, big); });
  result.seconds = std::chrono::duration<double>(Clock::now() - bigStart).count();
  return result;
}

// The first failed answer of the bridge, if any, and the first error lines of its log.
void printFirstFailure(TempDir& dir) {
  if (firstFailure.empty()) return;
  printf("first failed bridge answer, warm-up rounds included: %s\n", firstFailure.c_str());
  printf("  (a bridge log line \"Line too large.\" may come from the start-up check that its\n"
         "  port is open, which connects and sends nothing)\n");
  std::istringstream log(readFile(dir.file("zuvmilter.log")));
  std::string line;
  for (int shown = 0; shown < 3 && std::getline(log, line);)
    if (line.find("[ERROR]") != std::string::npos) {
      printf("  bridge log: %s\n", line.c_str());
      ++shown;
    }
}

void stopPeers(Peers& peers) {
  peers.bridge.signal(SIGTERM);
  peers.bridge.waitExit(10000);
  peers.milter.signal(SIGTERM);
  if (peers.milter.waitExit(5000) < 0) peers.milter.signal(SIGKILL);
  peers.milter.waitExit(5000);
}

}  // namespace

int main() {
  TempDir dir;
  Peers peers;
  if (!startPeers(dir, peers)) return 1;
  const std::vector<std::string> paths = writeMessages(dir);
  long idle = residentKb(peers.bridge.pid());
  long under64 = benchConversations(peers, paths);
  const BigMessage big = passBigMessage(dir, peers);

  printFirstFailure(dir);
  printf("(Listen overflows: connections the host dropped while a listen queue was full, such as\n"
         " zuvmilter's queue of 20 under 64 clients that connect again at once; each costs that\n"
         " client a retransmission about 1 s later.)\n");
  printf("Resident memory of zuvmilter: idle %ld KiB; under 64 conversations at once %ld KiB at "
         "most\n",
         idle, under64);
  printf("A 50 MiB message: %s in %.2f s; zuvmilter's resident memory %ld KiB before, %ld KiB at "
         "most (%+ld KiB)\n",
         big.ok ? "passed" : "FAILED", big.seconds, big.before, big.peak, big.peak - big.before);
  stopPeers(peers);
  return 0;
}
