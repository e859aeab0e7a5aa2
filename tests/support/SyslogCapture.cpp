#include "support/SyslogCapture.h"

#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "support/PrivateNamespace.h"

namespace zuv::test {
namespace {

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Replaces /dev in this mount namespace by a tmpfs that carries the device nodes the
// tests need (bound from the real /dev), so a socket can be created as /dev/log.
std::string replaceDev() {
  static std::string result = [] {
    char pattern[] = "/tmp/zuvdev.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return failed("mkdtemp");
    std::string real = pattern;
    if (mount("/dev", real.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return failed("bind /dev");
    }
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) return failed("tmpfs on /dev");
    const char* files[] = {"null", "zero", "full", "random", "urandom", "tty"};
    for (const char* name : files) {
      std::string source = real + "/" + name;
      std::string target = std::string("/dev/") + name;
      if (access(source.c_str(), F_OK) != 0) continue;
      int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0666);
      if (fd >= 0) close(fd);
      if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return failed("bind " + target);
      }
    }
    const char* dirs[] = {"pts", "shm", "mqueue"};
    for (const char* name : dirs) {
      std::string source = real + "/" + name;
      std::string target = std::string("/dev/") + name;
      if (access(source.c_str(), F_OK) != 0) continue;
      mkdir(target.c_str(), 0755);
      if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return failed("bind " + target);
      }
    }
    // New terminals (tmux, the wizard's) must come from the pts instance bound above:
    // the device node /dev/ptmx may open another one, whose terminals do not appear
    // under /dev/pts here, so /dev/ptmx is the instance's own, as devpts advises.
    if (access((real + "/pts/ptmx").c_str(), F_OK) == 0) {
      if (symlink("pts/ptmx", "/dev/ptmx") != 0) return failed("symlink /dev/ptmx");
    } else if (access((real + "/ptmx").c_str(), F_OK) == 0) {
      int fd = open("/dev/ptmx", O_CREAT | O_WRONLY, 0666);
      if (fd >= 0) close(fd);
      if (mount((real + "/ptmx").c_str(), "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
        return failed("bind /dev/ptmx");
      }
    }
    // The copy of the real /dev was only needed for the binds above.
    umount2(real.c_str(), MNT_DETACH);
    rmdir(real.c_str());
    symlink("/proc/self/fd", "/dev/fd");
    symlink("/proc/self/fd/0", "/dev/stdin");
    symlink("/proc/self/fd/1", "/dev/stdout");
    symlink("/proc/self/fd/2", "/dev/stderr");
    return std::string();
  }();
  return result;
}

// A new network namespace lets a datagram socket queue only 10 entries, after which
// every program that logs blocks until the capture is read. A socket takes the limit
// when it is made, so this runs before the capture's socket exists; only in a network
// namespace of the test's own, never the host's. A failure leaves the limit as it was.
void raiseDatagramQueueLimit() {
  if (!inPrivateNetwork()) return;
  int limit = open("/proc/sys/net/unix/max_dgram_qlen", O_WRONLY | O_CLOEXEC);
  if (limit < 0) return;
  const char text[] = "2048\n";
  if (write(limit, text, sizeof text - 1) < 0) {
    // The capture still works, only with the short queue.
  }
  close(limit);
}

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

SyslogCapture::SyslogCapture() : fd(-1) {
  failure = replaceDev();
  if (!failure.empty()) return;
  unlink("/dev/log");
  raiseDatagramQueueLimit();
  fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure = failed("socket");
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    failure = failed("bind /dev/log");
    close(fd);
    fd = -1;
    return;
  }
  chmod("/dev/log", 0666);
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

SyslogCapture::~SyslogCapture() {
  if (fd >= 0) {
    close(fd);
    unlink("/dev/log");
  }
}

void SyslogCapture::drain(int timeoutMs) {
  if (fd < 0) return;
  char buffer[4096];
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, timeoutMs) <= 0) return;
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) break;
    received.emplace_back(buffer, static_cast<size_t>(n));
  }
}

std::vector<std::string> SyslogCapture::entries() {
  drain(0);
  return received;
}

bool SyslogCapture::contains(const std::string& needle) {
  drain(0);
  for (const auto& entry : received) {
    if (entry.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool SyslogCapture::waitFor(const std::string& needle, int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  for (;;) {
    if (contains(needle)) return true;
    long long left = deadline - nowMs();
    if (left <= 0) return false;
    drain(static_cast<int>(left > 50 ? 50 : left));
  }
}

void SyslogCapture::clear() {
  drain(0);
  received.clear();
}

}  // namespace zuv::test
