#include "support/DnsServer.h"

#include "support/PrivateNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace zuv::test {
namespace {

// True when a DNS server on 127.0.0.1:53 answers a query within `ms` milliseconds.
bool answers(int ms) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A query for "probe" TXT: header (id 0x1234, recursion desired, one question), name, type, class.
  const unsigned char query[] = {0x12, 0x34, 0x01, 0x00, 0,   1,   0, 0, 0,  0, 0, 0,
                                 5,    'p',  'r',  'o',  'b', 'e', 0, 0, 16, 0, 1};
  bool ok = false;
  if (::sendto(fd, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
      static_cast<ssize_t>(sizeof(query))) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) == 1) {
      unsigned char reply[512];
      ok = ::recv(fd, reply, sizeof(reply), 0) >= 12 && reply[0] == 0x12 && reply[1] == 0x34;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string DnsServer::start(const std::vector<TxtRecord>& records,
                             const std::vector<std::string>& localDomains) {
  stop();
  char tmpl[] = "/tmp/zuv-dns-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
  dir_ = tmpl;
  std::string resolv = dir_ + "/resolv.conf";
  {
    std::ofstream out(resolv);
    out << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    if (!out) return "cannot write " + resolv;
  }
  std::string mounted = bindMount(resolv, "/etc/resolv.conf");
  if (!mounted.empty()) return mounted;

  std::vector<std::string> args = {"dnsmasq",
                                   "--keep-in-foreground",
                                   "--conf-file=/dev/null",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--listen-address=127.0.0.1",
                                   "--bind-interfaces",
                                   "--port=53",
                                   "--user=root",
                                   "--pid-file=" + dir_ + "/dnsmasq.pid"};
  for (const std::string& d : localDomains) args.push_back("--local=/" + d + "/");
  for (const TxtRecord& r : records) {
    std::string arg = "--txt-record=" + r.name;
    for (const std::string& s : r.strings) {
      // dnsmasq takes the strings of a record apart at commas, as they are given.
      if (s.find(',') != std::string::npos) return "a TXT string must not contain a comma: " + s;
      arg += "," + s;
    }
    args.push_back(arg);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A guard process owns dnsmasq: it stops dnsmasq (and every process dnsmasq forked) when its
  // pipe from this process closes, which also happens when this process is killed or aborts.
  int guardPipe[2];
  if (::pipe2(guardPipe, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(guardPipe[0]);
    ::close(guardPipe[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (pid == 0) {
    ::close(guardPipe[1]);
    ::setpgid(0, 0);
    pid_t dnsmasq = ::fork();
    if (dnsmasq == 0) {
      ::execvp("dnsmasq", argv.data());
      ::_exit(127);
    }
    if (dnsmasq > 0) {
      for (;;) {
        pollfd p{guardPipe[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) break;  // closed: the owner wants dnsmasq gone, or is gone
        int status = 0;
        if (::waitpid(dnsmasq, &status, WNOHANG) == dnsmasq) ::_exit(1);
      }
      ::kill(dnsmasq, SIGTERM);
      ::kill(dnsmasq, SIGCONT);  // a paused one takes its SIGTERM only once it runs
      ::waitpid(dnsmasq, nullptr, 0);
    }
    ::kill(0, SIGKILL);  // whatever dnsmasq left in the group, and the guard itself
    ::_exit(0);
  }
  ::close(guardPipe[0]);
  guardFd_ = guardPipe[1];
  pid_ = pid;
  for (int i = 0; i < 100; ++i) {
    if (answers(100)) return {};
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "dnsmasq ended at start (status " + std::to_string(status) + ")";
    }
  }
  stop();
  return "dnsmasq did not answer within 10 s";
}

namespace {

// Sends `sig` to the dnsmasq whose pid file is in `dir`. "" or why not.
std::string signalDnsmasq(const std::string& dir, int sig) {
  if (dir.empty()) return "the DNS server is not running";
  std::ifstream in(dir + "/dnsmasq.pid");
  long pid = 0;
  if (!(in >> pid) || pid <= 1) return "no pid in " + dir + "/dnsmasq.pid";
  if (::kill(static_cast<pid_t>(pid), sig) != 0)
    return std::string("kill: ") + std::strerror(errno);
  return {};
}

}  // namespace

std::string DnsServer::pause() { return signalDnsmasq(dir_, SIGSTOP); }

std::string DnsServer::resume() {
  std::string err = signalDnsmasq(dir_, SIGCONT);
  if (!err.empty()) return err;
  for (int i = 0; i < 50; ++i) {
    if (answers(100)) return {};
  }
  return "dnsmasq does not answer after SIGCONT";
}

void DnsServer::stop() {
  if (guardFd_ >= 0) {
    ::close(guardFd_);
    guardFd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    ::umount2("/etc/resolv.conf", MNT_DETACH);  // the private resolv.conf, mounted by start()
    ::unlink((dir_ + "/resolv.conf").c_str());
    ::unlink((dir_ + "/dnsmasq.pid").c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
  }
}

}  // namespace zuv::test
