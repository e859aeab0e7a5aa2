// Throughput and memory of the DomainKeys daemons, beside the ceilings they are measured
// against: OpenSSL's own multi-core RSA signing rate, Perl's Mail::DKIM doing the same
// work with one process per core, and a raw loop of the verifier's DNS lookups. Runs on a
// private machine (network, /tmp and resolver of its own) with dnsmasq serving the keys.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/AccountProcess.h"
#include "support/BenchWords.h"
#include "support/DaemonProcess.h"
#include "support/DnsServer.h"
#include "support/MachineTicks.h"
#include "support/PrivateNamespace.h"

namespace {

using Clock = std::chrono::steady_clock;
const double kSeconds = 2.0;

// "<prefix><n>.eml" (built in steps: GCC 12 warns wrongly on the one-line form at -O3).
std::string numbered(const char* prefix, int n) {
  std::string name = prefix;
  name += std::to_string(n);
  name += ".eml";
  return name;
}

std::string shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

struct Key {
  std::string path;
  std::string publicDer;
};

Key makeKey(const std::string& dir, int bits) {
  Key key;
  key.path = dir + "/key" + std::to_string(bits) + ".pem";
  shell("openssl genrsa -traditional -out " + key.path + " " + std::to_string(bits) +
        " 2>/dev/null");
  key.publicDer =
      shell("openssl rsa -in " + key.path + " -pubout -outform DER 2>/dev/null | base64 -w0");
  return key;
}

// A message of about 3 KiB (3000 bytes) from joe@example.com.
std::string message(int serial) {
  std::string text = "From: Joe User <joe@example.com>\r\nTo: ann@example.net\r\n"
                     "Subject: benchmark message " +
                     std::to_string(serial) + "\r\nMessage-ID: <" + std::to_string(serial) +
                     "@example.com>\r\n\r\n";
  while (text.size() < 3000) text += "A line of the body of a typical three kilobyte message.\r\n";
  return text;
}

// A client socket bound to its own loopback source address (127.1.0.1 onwards, the port
// chosen at connect). The client closes first and so keeps each closed connection's port in
// TIME_WAIT; from one source address the kernel then searches ever longer for a free port and
// runs out at tens of thousands of connections a second, a cost of the client, not the daemon.
int clientSocket() {
  static std::atomic<unsigned> next{0};
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const unsigned n = next.fetch_add(1, std::memory_order_relaxed) % 65000u;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (n + 1));
  int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a new connection; true when the answer begins with `expected`.
bool request(int port, const std::string& line, const char* expected) {
  int fd = clientSocket();
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buffer[1024];
    for (;;) {
      pollfd record{fd, POLLIN, 0};
      if (::poll(&record, 1, 30000) <= 0) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, n);
      if (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\r\n") == 0) break;
    }
  }
  ::close(fd);
  return answer.rfind(expected, 0) == 0;
}

struct Rate {
  double perSecond = 0;
  long failures = 0;
  double p99Ms = 0;  // 99 of 100 requests took at most this long, connect to answer
};

// Runs `work(client)` in `clients` threads for kSeconds; requests per second overall.
Rate measure(int clients, const std::function<bool(int)>& work) {
  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<std::vector<float>> took(static_cast<size_t>(clients));
  auto begin = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<float>& mine = took[static_cast<size_t>(c)];
      mine.reserve(65536);
      while (!stop.load()) {
        auto start = Clock::now();
        if (work(c))
          ++done;
        else
          ++failed;
        mine.push_back(std::chrono::duration<float, std::milli>(Clock::now() - start).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<float> all;
  for (const auto& mine : took) all.insert(all.end(), mine.begin(), mine.end());
  double p99 = 0;
  if (!all.empty()) {
    auto at = all.begin() + static_cast<long>((all.size() - 1) * 99 / 100);
    std::nth_element(all.begin(), at, all.end());
    p99 = *at;
  }
  return {done.load() / elapsed, failed.load(), p99};
}

// The daemon program to measure: the one of this build, or the one that the environment
// variable `variable` names (another build, to compare with in the same run).
std::string programOf(const char* variable, const char* built) {
  const char* other = std::getenv(variable);
  return other != nullptr && *other != '\0' ? other : built;
}

long statusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// A daemon under measurement.
class Daemon {
 public:
  // Logs to a file at `logLevel` (0: errors only).
  Daemon(const std::string& program, const std::string& dir, const std::string& settings,
         int logLevel = 0)
      : port(zuv::test::freePort()) {
    static int serial = 0;
    std::string config = dir + "/bench" + std::to_string(++serial) + ".conf";
    zuv::test::writeFile(config, settings + "\nbindIp \"127.0.0.1\"\nbindPort " +
                                     std::to_string(port) + "\nlogLevel " +
                                     std::to_string(logLevel) +
                                     "\nlogType \"file\"\n"
                                     "logFile \"" +
                                     dir + "/bench.log\"\n");
    ok = process.start(program, {"-f", "-u", "root", "-g", "root", "-c", config}) &&
         process.waitForPort(port, 10000);
  }
  ~Daemon() {
    process.signal(SIGTERM);
    if (process.waitExit(10000) < 0) process.signal(SIGKILL);
  }
  // CPU time (user and system) the daemon has used so far, in seconds.
  double cpuSeconds() {
    std::ifstream in("/proc/" + std::to_string(process.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  long rssKb() { return statusField(process.pid(), "VmRSS:"); }
  long peakKb() { return statusField(process.pid(), "VmHWM:"); }

  zuv::test::DaemonProcess process;
  int port;
  bool ok = false;
};

double opensslSignRate(int bits, int cores) {
  std::istringstream out(shell("openssl speed -multi " + std::to_string(cores) + " -seconds 2 rsa" +
                               std::to_string(bits) + " 2>/dev/null"));
  std::string line;
  double rate = 0;
  while (std::getline(out, line)) {
    std::istringstream fields(line);
    std::string rsa, size, bits_, sign, verify;
    double signRate = 0;
    if (fields >> rsa >> size >> bits_ >> sign >> verify >> signRate && rsa == "rsa" &&
        size == std::to_string(bits)) {
      rate = signRate;
    }
  }
  return rate;
}

// Mail::DKIM in `processes` parallel processes for kSeconds; operations per second.
double mailDkimRate(const std::string& arguments, int processes) {
  std::string command = "for i in $(seq " + std::to_string(processes) +
                        "); do " BENCH_DIR "/dkim-loop.pl " + arguments + " " +
                        std::to_string(kSeconds) + " & done; wait";
  std::istringstream out(shell(command));
  long total = 0, count = 0;
  while (out >> count) total += count;
  return total / kSeconds;
}

// The verifier's key lookup, done raw from `threads` threads, through the resolver as the
// verifier uses it (a state per thread, a new socket per query).
double dnsLookupRate(int threads, const std::string& name) {
  return measure(threads,
                 [&](int) {
                   thread_local struct __res_state state;
                   thread_local bool ready = res_ninit(&state) == 0;
                   unsigned char answer[4096];
                   return ready && res_nquery(&state, name.c_str(), ns_c_in, ns_t_txt, answer,
                                              sizeof answer) > 0;
                 })
      .perSecond;
}

// A daemon's rate, with its CPU time per request and the machine's steal meanwhile.
struct DaemonRate {
  Rate rate;
  double cpuMs = 0;   // the daemon's CPU time per request, in milliseconds
  double stolen = 0;  // the share of the machine's CPU time given to others
};

// Runs `work` in `clients` threads against `daemon`, as measure() does.
DaemonRate measureDaemon(Daemon& daemon, int clients, const std::function<bool(int)>& work) {
  const double cpuBefore = daemon.cpuSeconds();
  const zuv::test::MachineTicks ticks = zuv::test::machineTicks();
  const Rate rate = measure(clients, work);
  const double stolen = zuv::test::stolenShare(ticks, zuv::test::machineTicks());
  return {rate, 1000.0 * (daemon.cpuSeconds() - cpuBefore) / (rate.perSecond * kSeconds), stolen};
}

// What every figure shares: the private machine's directory, keys and message files, and
// the daemon programs.
struct Bench {
  int cores = 1;
  zuv::test::TempDir dir;
  Key key1024;
  Key key2048;
  // Every client signs its own file, written afresh before each request.
  std::vector<std::string> files;
  std::string signerProgram;
  std::string verifierProgram;

  // Work for measure(): client c signs its own message through the signer on `port`.
  std::function<bool(int)> signWork(int port) {
    return [this, port](int c) {
      zuv::test::writeFile(files[c], message(c));
      return request(port, "SIGN: " + files[c] + "\r\n", "PASS: ");
    };
  }
};

const int kClientCounts[] = {1, 8, 64};

// Signing with a `key` of `bits` bits, at 16 and 128 processing threads and 1 to 128
// clients, beside OpenSSL's signatures and Mail::DKIM's rate.
void benchSigningWith(Bench& bench, const Key& key, int bits) {
  const double openssl = opensslSignRate(bits, bench.cores);
  const std::string sample = bench.dir.file("sample.eml");
  zuv::test::writeFile(sample, message(0));
  const double perl =
      mailDkimRate("sign " + key.path + " k" + std::to_string(bits) + " " + sample, bench.cores);
  std::printf("Signing with zuvdksd, RSA-%d key. For comparison: OpenSSL alone makes %.0f "
              "RSA-%d signatures per second in %d processes (openssl speed -multi %d); "
              "Mail::DKIM signs %.0f of these messages per second in %d processes.\n",
              bits, openssl, bits, bench.cores, bench.cores, perl, bench.cores);
  for (int threads : {16, 128}) {
    Daemon signer(bench.signerProgram, bench.dir.path(),
                  "privateKeyPath \"" + key.path + "\"\nselector \"k" + std::to_string(bits) +
                      "\"\nprocessingThreads " + std::to_string(threads));
    if (!signer.ok) {
      std::printf("  zuvdksd did not start\n");
      continue;
    }
    for (int clients : {1, 8, 64, 128}) {
      const DaemonRate measured = measureDaemon(signer, clients, bench.signWork(signer.port));
      const Rate& rate = measured.rate;
      std::printf("  processingThreads %3d, %s %6.0f messages signed per second = %3.0f%% "
                  "of OpenSSL's signatures, %.2f times Mail::DKIM's; zuvdksd's CPU time "
                  "%.2f ms per message; p99 %.1f ms; steal %.0f%%%s\n",
                  threads, zuv::test::clientsText(clients).c_str(), rate.perSecond,
                  100.0 * rate.perSecond / openssl, rate.perSecond / perl, measured.cpuMs,
                  rate.p99Ms, 100.0 * measured.stolen,
                  zuv::test::failuresText(rate.failures).c_str());
    }
  }
}

// 64 copies of a message, each signed by `signer`.
std::vector<std::string> signedCopies(Bench& bench, const Daemon& signer) {
  std::vector<std::string> signedFiles;
  for (int c = 0; c < 64; ++c) {
    signedFiles.push_back(bench.dir.file(numbered("v", c)));
    zuv::test::writeFile(signedFiles.back(), message(c));
    request(signer.port, "SIGN: " + signedFiles.back() + "\r\n", "PASS: ");
  }
  return signedFiles;
}

// Verifying with zuvdkd, beside Mail::DKIM and the key lookups alone.
void verifyingBesideLookups(Bench& bench, const std::vector<std::string>& signedFiles) {
  const double perl = mailDkimRate("verify " + signedFiles[0], bench.cores);
  std::printf("\nVerifying with zuvdkd, RSA-2048 key record in dnsmasq on this machine. For "
              "comparison: Mail::DKIM verifies %.0f of these messages per second in %d "
              "processes; and the key lookup alone (the same query as zuvdkd's, from as many "
              "threads as there are clients).\n",
              perl, bench.cores);
  Daemon verifier(bench.verifierProgram, bench.dir.path(), "addAuthHeader \"no\"");
  for (int clients : kClientCounts) {
    const double raw = dnsLookupRate(clients, "k2048._domainkey.example.com");
    const DaemonRate measured = measureDaemon(verifier, clients, [&](int c) {
      return request(verifier.port, "VERI: " + signedFiles[c] + "\r\n", "PASS: ");
    });
    const Rate& rate = measured.rate;
    std::printf("  %s %6.0f messages verified per second = %3.0f%% of the %.0f key lookups "
                "alone, %.2f times Mail::DKIM's; zuvdkd's CPU time %.2f ms per message; "
                "p99 %.1f ms; steal %.0f%%%s\n",
                zuv::test::clientsText(clients).c_str(), rate.perSecond,
                100.0 * rate.perSecond / raw, raw, rate.perSecond / perl, measured.cpuMs,
                rate.p99Ms, 100.0 * measured.stolen,
                zuv::test::failuresText(rate.failures).c_str());
  }
}

// The same with the result header put in front of each message: every request also
// replaces its file (which grows by one header each time).
void verifyingWithResultHeader(Bench& bench, const std::vector<std::string>& signedFiles) {
  Daemon marking(bench.verifierProgram, bench.dir.path(), "addAuthHeader \"yes\"");
  for (int clients : kClientCounts) {
    const DaemonRate measured = measureDaemon(marking, clients, [&](int c) {
      return request(marking.port, "VERI: " + signedFiles[c] + "\r\n", "PASS: ");
    });
    const Rate& rate = measured.rate;
    std::printf("  with the result header written, %s %6.0f messages verified per second; "
                "zuvdkd's CPU time %.2f ms per message%s\n",
                zuv::test::clientsText(clients).c_str(), rate.perSecond, measured.cpuMs,
                zuv::test::failuresText(rate.failures).c_str());
  }
}

// Verifying: every client verifies its own copy of a signed message.
void benchVerifying(Bench& bench) {
  Daemon signer(bench.signerProgram, bench.dir.path(),
                "privateKeyPath \"" + bench.key2048.path + "\"\nselector \"k2048\"");
  const std::vector<std::string> signedFiles = signedCopies(bench, signer);
  verifyingBesideLookups(bench, signedFiles);
  verifyingWithResultHeader(bench, signedFiles);
}

// Another local account floods zuvdksd with connections, which are refused unanswered:
// root's PING and SIGN rates beside the same without the flood.
void benchUnderFlood(Bench& bench) {
  Daemon signer(bench.signerProgram, bench.dir.path(),
                "privateKeyPath \"" + bench.key2048.path + "\"\nselector \"k2048\"", 2);
  std::printf("\nzuvdksd (processingThreads 16, RSA-2048, log level 2 to a file) while another "
              "account floods it with connections from 2 threads (each refused unanswered):\n");
  auto ping = [&](int) { return request(signer.port, "PING\r\n", "PONG"); };
  for (int round = 0; round < 2 && signer.ok; ++round) {
    const bool sign = round == 1;
    const std::function<bool(int)> work = sign ? bench.signWork(signer.port) : ping;
    Rate quiet = measure(64, work);
    Rate flooded;
    {
      const int port = signer.port;
      zuv::test::AccountProcess flood(4242, 4242, [port](int ready) {
        (void)!::write(ready, "x", 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
          threads.emplace_back([port] {
            for (;;) (void)request(port, "PING\r\n", "PONG");
          });
        }
        for (std::thread& thread : threads) thread.join();
      });
      flooded = measure(64, work);
    }
    std::printf("  %s, %s %6.0f per second without the flood, %6.0f with it = %3.0f%%; p99 "
                "%.1f ms and %.1f ms%s\n",
                sign ? "SIGN" : "PING", zuv::test::clientsText(64).c_str(), quiet.perSecond,
                flooded.perSecond, 100.0 * flooded.perSecond / quiet.perSecond, quiet.p99Ms,
                flooded.p99Ms, zuv::test::failuresText(quiet.failures + flooded.failures).c_str());
  }
}

// Resident memory of the two daemons idle, and of `signer` serving 128 requests at once.
void residentMemoryServing(Bench& bench, Daemon& signer, Daemon& verifier) {
  std::printf("  idle: zuvdksd %ld KiB, zuvdkd %ld KiB\n", signer.rssKb(), verifier.rssKb());
  std::atomic<bool> sampling{true};
  long signerPeak = 0;
  std::thread sampler([&] {
    while (sampling) {
      signerPeak = std::max(signerPeak, signer.rssKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  measure(128, bench.signWork(signer.port));
  sampling = false;
  sampler.join();
  std::printf("  zuvdksd serving 128 SIGN requests at once: %ld KiB at most\n", signerPeak);
}

// Resident memory of each daemon while it signs or verifies a 100 MiB message.
void residentMemoryBigMessage(Bench& bench) {
  const std::string big = bench.dir.file("big.eml");
  {
    std::ofstream out(big, std::ios::binary);
    out << "From: Joe User <joe@example.com>\r\nTo: ann@example.net\r\nSubject: big\r\n\r\n";
    const std::string line(78, 'x');
    for (long written = 0; written < 100L * 1024 * 1024; written += 80) out << line << "\r\n";
  }
  Daemon bigSigner(ZUVDKSD_PROGRAM, bench.dir.path(),
                   "privateKeyPath \"" + bench.key2048.path + "\"\nselector \"k2048\"");
  Daemon bigVerifier(ZUVDKD_PROGRAM, bench.dir.path(), "");
  const long signerIdle = bigSigner.rssKb(), verifierIdle = bigVerifier.rssKb();
  auto t0 = Clock::now();
  bool signedOk = request(bigSigner.port, "SIGN: " + big + "\r\n", "PASS: ");
  auto t1 = Clock::now();
  bool verifiedOk = request(bigVerifier.port, "VERI: " + big + "\r\n", "PASS: Signature verified");
  auto t2 = Clock::now();
  std::printf("  a 100 MiB message: zuvdksd %s it in %.2f s, %ld KiB before, %ld KiB at most "
              "(%+ld KiB)\n",
              signedOk ? "signed" : "FAILED to sign",
              std::chrono::duration<double>(t1 - t0).count(), signerIdle, bigSigner.peakKb(),
              bigSigner.peakKb() - signerIdle);
  std::printf("                     zuvdkd %s it in %.2f s, %ld KiB before, %ld KiB at most "
              "(%+ld KiB)\n",
              verifiedOk ? "verified" : "FAILED to verify",
              std::chrono::duration<double>(t2 - t1).count(), verifierIdle, bigVerifier.peakKb(),
              bigVerifier.peakKb() - verifierIdle);
}

// Resident memory (KiB) of the daemons with 128 processing threads, idle and serving, and
// while each handles a 100 MiB message.
void benchResidentMemory(Bench& bench) {
  std::printf("\nResident memory (KiB), processingThreads 128\n");
  Daemon signer(ZUVDKSD_PROGRAM, bench.dir.path(),
                "privateKeyPath \"" + bench.key2048.path +
                    "\"\nselector \"k2048\"\n"
                    "processingThreads 128");
  Daemon verifier(ZUVDKD_PROGRAM, bench.dir.path(), "processingThreads 128");
  residentMemoryServing(bench, signer, verifier);
  residentMemoryBigMessage(bench);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string err = zuv::test::enterPrivateNamespaces();
  if (err.empty()) err = zuv::test::mountPrivateTmp();
  if (!err.empty()) {
    std::printf("bench_dkdaemons: no private machine (%s); skipped\n", err.c_str());
    return 0;
  }
  Bench bench;
  bench.cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  bench.key1024 = makeKey(bench.dir.path(), 1024);
  bench.key2048 = makeKey(bench.dir.path(), 2048);
  zuv::test::DnsServer dns;
  err = dns.start({{"k1024._domainkey.example.com", {"k=rsa; p=" + bench.key1024.publicDer}},
                   {"k2048._domainkey.example.com", {"k=rsa; p=" + bench.key2048.publicDer}},
                   {"_domainkey.example.com", {"o=-"}}},
                  {"example.com"});
  if (!err.empty()) {
    std::printf("bench_dkdaemons: no DNS server (%s)\n", err.c_str());
    return 1;
  }
  std::printf("zuvdksd and zuvdkd over TCP on %d cores: messages of about 3 KiB on tmpfs, each "
              "figure counted for %.0f s. \"Steal\": the share of the machine's CPU time that "
              "the host of this virtual machine gave to others meanwhile.\n\n",
              bench.cores, kSeconds);
  for (int c = 0; c < 128; ++c) bench.files.push_back(bench.dir.file(numbered("m", c)));
  bench.signerProgram = programOf("ZUV_BENCH_ZUVDKSD", ZUVDKSD_PROGRAM);
  bench.verifierProgram = programOf("ZUV_BENCH_ZUVDKD", ZUVDKD_PROGRAM);

  benchSigningWith(bench, bench.key2048, 2048);
  benchSigningWith(bench, bench.key1024, 1024);
  benchVerifying(bench);
  benchUnderFlood(bench);
  benchResidentMemory(bench);
  return 0;
}
