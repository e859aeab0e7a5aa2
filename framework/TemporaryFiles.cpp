#include "framework/TemporaryFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, int> paths;  // each with a descriptor that holds its lock
  bool closed = false;
};

// Never destroyed: threads that outlive the stop may still call in while the
// process ends.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// Closes `fd` keeping errno.
void closeKeepingError(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
}

// True when `name` in `folder` (not followed if a link) is the file open as `fd`.
bool namesFile(int folder, const std::string& name, int fd) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// What became of a look at the file that stands under a temporary's name.
enum class Found {
  kGone,    // the name is free now (or was changed meanwhile): try to create it again
  kBusy,    // a request at work holds it
  kFailed,  // it cannot be removed or examined (errno)
};

// Removes what stands under `name` unless a request holds it: anything but a regular file
// at once (a link is never followed; a folder is not removed), a regular file only while
// this holds its lock, so that no one else can be at work with it.
Found clearLeftover(int folder, const std::string& name) {
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Found::kGone : Found::kFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return Found::kFailed;
    return Found::kGone;
  }
  int fd = openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ELOOP ? Found::kGone : Found::kFailed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool busy = errno == EWOULDBLOCK;
    closeKeepingError(fd);
    if (busy) errno = EBUSY;
    return busy ? Found::kBusy : Found::kFailed;
  }
  // Locked: while the name still names this file, no one else can remove or rename it.
  Found result = Found::kGone;
  if (namesFile(folder, name, fd) && unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    result = Found::kFailed;
  }
  closeKeepingError(fd);
  return result;
}

}  // namespace

int TemporaryFiles::createLocked(int folder, const std::string& name) {
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // Each round either takes the name or finds it changed by another request at the same
  // moment; a few rounds settle any such meeting, and a name that keeps changing is
  // reported busy.
  for (int round = 0; round < 8; ++round) {
    int fd = openat(folder, name.c_str(), flags, 0600);
    if (fd >= 0) {
      // Between the creation and the lock another request may have taken the new file for
      // a leftover and removed it: the name must still be this file once it is locked.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (namesFile(folder, name, fd)) return fd;
        ::close(fd);
        continue;
      }
      if (errno == EWOULDBLOCK) {  // being taken for a leftover at this moment
        ::close(fd);
        continue;
      }
      // A file system that cannot lock: the new file goes again, and nothing is written
      // without the lock.
      int error = errno;
      if (namesFile(folder, name, fd)) unlinkat(folder, name.c_str(), 0);
      ::close(fd);
      errno = error;
      return -1;
    }
    if (errno != EEXIST) return -1;
    switch (clearLeftover(folder, name)) {
      case Found::kGone:
        continue;
      case Found::kBusy:
      case Found::kFailed:
        return -1;
    }
  }
  errno = EBUSY;
  return -1;
}

FILE* TemporaryFiles::create(const std::string& path, const char* mode) {
  Registry& files = registry();
  std::lock_guard<std::mutex> guard(files.lock);
  if (files.closed) {
    errno = ECANCELED;
    return nullptr;
  }
  int fd = createLocked(AT_FDCWD, path);
  if (fd < 0) return nullptr;
  // The record's own descriptor holds the lock whenever the caller closes its stream.
  int holder = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* file = holder >= 0 ? fdopen(fd, mode) : nullptr;
  if (file == nullptr) {
    int error = errno;
    unlink(path.c_str());  // still locked: the name is this file
    ::close(fd);
    if (holder >= 0) ::close(holder);
    errno = error;
    return nullptr;
  }
  files.paths.emplace(path, holder);
  return file;
}

void TemporaryFiles::remove(const std::string& path) {
  Registry& files = registry();
  std::lock_guard<std::mutex> guard(files.lock);
  auto found = files.paths.find(path);
  if (found == files.paths.end()) return;
  int error = errno;
  // Removed while its lock is still held, so that the name removed is this file.
  unlink(path.c_str());
  ::close(found->second);
  files.paths.erase(found);
  errno = error;
}

void TemporaryFiles::forget(const std::string& path) {
  Registry& files = registry();
  std::lock_guard<std::mutex> guard(files.lock);
  auto found = files.paths.find(path);
  if (found == files.paths.end()) return;
  closeKeepingError(found->second);
  files.paths.erase(found);
}

int TemporaryFiles::removeAll() {
  Registry& files = registry();
  std::lock_guard<std::mutex> guard(files.lock);
  files.closed = true;
  int removed = 0;
  for (const auto& [path, holder] : files.paths) {
    if (unlink(path.c_str()) == 0) ++removed;
    ::close(holder);
  }
  files.paths.clear();
  return removed;
}
