/*
 * Moves the test process into new mount, and optionally network and UTS, namespaces, and mounts
 * things inside them. enterPrivateNamespaces must run first: it makes the root mount private so
 * that later bindMount and mountPrivateTmp calls stay out of the host. It also records in
 * privateNetwork whether a network namespace was made, which inPrivateNetwork reports. Each
 * function returns an empty string on success or a message built from errno.
 */
#include "support/PrivateNamespace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace zuv::test {
namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A new network namespace starts with lo down; this reads lo's flags and writes them back with up
// and running added.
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
  // Set as soon as unshare succeeds, so it stays true even when a later step returns a failure.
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

std::string mountPrivateTmp(const char* options, const std::vector<std::string>& keep) {
  std::vector<std::string> paths = keep;
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) != nullptr) paths.push_back(buffer);
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) paths.push_back(std::string(buffer, static_cast<size_t>(n)));
  // The top directories under /tmp to carry over, each opened before /tmp is covered.
  std::vector<std::pair<std::string, int>> tops;
  for (const std::string& path : paths) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string resolved = real != nullptr ? real : path;
    std::free(real);
    // Only paths under /tmp/ would be hidden by the new tmpfs.
    if (resolved.rfind("/tmp/", 0) != 0) continue;
    // Keeps "/tmp/" plus the first component: "/tmp/ck/build/x" gives "/tmp/ck", and "/tmp/ck"
    // with no further slash is kept whole.
    std::string top = resolved.substr(0, resolved.find('/', 5));
    // Skips "/tmp/" itself, which has no top directory.
    if (top.size() <= 5) continue;
    bool known =
        std::any_of(tops.begin(), tops.end(), [&](const auto& t) { return t.first == top; });
    if (known) continue;
    // The O_PATH descriptor still reaches the old directory once /tmp is covered, though its path
    // no longer does.
    int fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(("open " + top).c_str());
    tops.emplace_back(top, fd);
  }
  std::string result;
  if (::mount("tmpfs", "/tmp", "tmpfs", 0, options) != 0) result = failure("tmpfs on /tmp");
  for (const auto& [top, fd] : tops) {
    // Binding through /proc/self/fd mounts the covered old directory rather than the empty one now
    // at that path.
    std::string source = "/proc/self/fd/" + std::to_string(fd);
    // After the first failure the remaining steps are skipped, but every descriptor is still
    // closed.
    if (result.empty() && ::mkdir(top.c_str(), 0755) != 0)
      result = failure(("mkdir " + top).c_str());
    if (result.empty() &&
        ::mount(source.c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      result = failure(("bind " + top).c_str());
    }
    ::close(fd);
  }
  return result;
}

}  // namespace zuv::test
