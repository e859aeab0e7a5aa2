#include "TestHost.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "support/DaemonProcess.h"
#include "support/PrivateNamespace.h"

namespace dktest {

const char* const kHostName = "mx";
const char* const kDomainName = "example.org";

namespace {

std::mutex syslogMutex;
std::string syslogBuffer;

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Receives system-log datagrams on `fd` for the life of the process.
void collectSyslog(int fd) {
  char datagram[4096];
  for (;;) {
    ssize_t n = ::recv(fd, datagram, sizeof datagram, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(syslogMutex);
    syslogBuffer.append(datagram, n);
    syslogBuffer += "\n";
  }
}

// A private /dev: a fresh tmpfs holding the usual character devices of the real one
// (bound in one by one), a system-log socket of this test, and no console.
std::string privateDev(const std::string& saved) {
  ::mkdir(saved.c_str(), 0700);
  if (::mount("/dev", saved.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return failure("bind /dev");
  }
  if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) return failure("tmpfs /dev");
  for (const char* name : {"null", "zero", "full", "random", "urandom", "tty"}) {
    std::string node = std::string("/dev/") + name;
    int fd = ::open(node.c_str(), O_CREAT | O_WRONLY, 0666);
    if (fd >= 0) ::close(fd);
    std::string err = zuv::test::bindMount(saved + "/" + name, node);
    if (!err.empty()) return err;
  }
  ::mkdir("/dev/shm", 01777);
  ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777");
  ::symlink("/proc/self/fd", "/dev/fd");
  ::symlink("/proc/self/fd/0", "/dev/stdin");
  ::symlink("/proc/self/fd/1", "/dev/stdout");
  ::symlink("/proc/self/fd/2", "/dev/stderr");

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("syslog socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return failure("bind /dev/log");
  }
  ::chmod("/dev/log", 0666);
  std::thread(collectSyslog, fd).detach();
  return {};
}

}  // namespace

std::string enterTestHost() {
  std::string err = zuv::test::enterPrivateNamespaces();
  if (!err.empty()) return err;
  if (::sethostname(kHostName, std::strlen(kHostName)) != 0) return failure("sethostname");
  if (::setdomainname(kDomainName, std::strlen(kDomainName)) != 0) return failure("setdomainname");

  // Every file of the test lives in a /tmp of its own, gone with the namespace.
  if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return failure("tmpfs /tmp");
  const std::string base = "/tmp/host";
  if (::mkdir(base.c_str(), 0700) != 0) return failure("mkdir " + base);
  const std::string resolv = base + "/resolv.conf";
  if (!zuv::test::writeFile(resolv, "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n")) {
    return "cannot write " + resolv;
  }
  err = zuv::test::bindMount(resolv, "/etc/resolv.conf");
  if (!err.empty()) return err;
  return privateDev(base + "/dev");
}

std::string syslogText() {
  std::lock_guard<std::mutex> lock(syslogMutex);
  return syslogBuffer;
}

}  // namespace dktest
