/*
 * Makes a character device with the numbers of /dev/null and watches it with inotify for IN_OPEN.
 * opened() drains pending events without blocking and latches the answer in `seen`.
 */
#include "support/WatchedDevice.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zuv::test {

WatchedDevice::WatchedDevice(const std::string& path) : path(path) {
  ::unlink(path.c_str());
  // The numbers of /dev/null: opening it has no effect, but the open is seen.
  if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    failure = "mknod " + path + ": " + std::strerror(errno);
    return;
  }
  watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0) {
    failure = "watch " + path + ": " + std::strerror(errno);
  }
}

WatchedDevice::~WatchedDevice() {
  if (watch >= 0) ::close(watch);
  ::unlink(path.c_str());
}

bool WatchedDevice::opened() {
  char events[4096];
  // The descriptor is non-blocking, so the read fails at once when no open happened; one event
  // sets seen for good.
  if (watch >= 0 && ::read(watch, events, sizeof events) > 0) seen = true;
  return seen;
}

}  // namespace zuv::test
