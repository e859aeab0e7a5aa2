#include "support/CopyHold.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <utility>

namespace zuv::test {

CopyHold::CopyHold(std::string message, std::string temporary, const CopyHold* other)
    : message(std::move(message)), temporary(std::move(temporary)), other(other) {}

AccessGate::Handler CopyHold::handler() {
  return [this](AccessGate::Access access, const std::string& name) {
    if (isHeld || access != AccessGate::Access::kRead || name != message) return true;
    struct stat found {};
    if (::lstat(temporary.c_str(), &found) != 0) return true;
    if (other != nullptr && (!other->held() || found.st_ino == other->temporaryInode())) {
      return true;
    }
    inode = found.st_ino;
    isHeld = true;
    return false;
  };
}

bool waitPastChangeTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  for (int i = 0; i < 10000; ++i) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > info.st_ctim.tv_sec ||
        (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec)) {
      return true;
    }
    ::usleep(100);
  }
  return false;
}

}  // namespace zuv::test
