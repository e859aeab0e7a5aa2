#include "support/PrivateNamespace.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuv::test {
namespace {

std::string failure(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::string bringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return failure("socket");
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::string result;
  if (::ioctl(fd, SIOCGIFFLAGS, &req) < 0) {
    result = failure("SIOCGIFFLAGS lo");
  } else {
    req.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(fd, SIOCSIFFLAGS, &req) < 0) result = failure("SIOCSIFFLAGS lo");
  }
  ::close(fd);
  return result;
}

bool privateNetwork = false;

}  // namespace

std::string enterPrivateNamespaces(const NamespaceOptions& options) {
  if (::geteuid() != 0) return "private namespaces need root";
  int flags = CLONE_NEWNS;
  if (options.network) flags |= CLONE_NEWNET;
  if (options.uts) flags |= CLONE_NEWUTS;
  if (::unshare(flags) != 0) return failure("unshare");
  if (options.network) privateNetwork = true;
  // Keep every mount made from here on inside this namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failure("make / private");
  }
  if (options.network) return bringLoopbackUp();
  return {};
}

bool inPrivateNetwork() { return privateNetwork; }

std::string bindMount(const std::string& source, const std::string& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return failure(("bind " + source + " on " + target).c_str());
  }
  return {};
}

}  // namespace zuv::test
