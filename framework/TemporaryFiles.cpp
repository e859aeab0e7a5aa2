#include "framework/TemporaryFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace {

struct Registry {
  std::mutex lock;
  std::multiset<std::string> paths;
  bool closed = false;
};

// Never destroyed: threads that outlive the stop may still call in while the
// process ends.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

FILE* TemporaryFiles::create(const std::string& path, const char* mode) {
  Registry& files = registry();
  std::lock_guard<std::mutex> guard(files.lock);
  if (files.closed) {
    errno = ECANCELED;
    return nullptr;
  }
  // Whatever stands under the name (a file left by an earlier run, or a link planted
  // there) is removed, never written through: the exclusive create refuses any name
  // that exists, even a dangling link, and only then is that name removed. The usual
  // case, a free name, so costs one change of the directory, not two.
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
    fd = ::open(path.c_str(), flags, 0600);
  }
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    unlink(path.c_str());
    errno = error;
    return nullptr;
  }
  files.paths.insert(path);
  return file;
}

void TemporaryFiles::remove(const std::string& path) {
  Registry& files = registry();
  std::lock_guard<std::mutex> guard(files.lock);
  auto found = files.paths.find(path);
  if (found == files.paths.end()) return;
  files.paths.erase(found);
  int error = errno;
  unlink(path.c_str());
  errno = error;
}

void TemporaryFiles::forget(const std::string& path) {
  Registry& files = registry();
  std::lock_guard<std::mutex> guard(files.lock);
  auto found = files.paths.find(path);
  if (found != files.paths.end()) files.paths.erase(found);
}

int TemporaryFiles::removeAll() {
  Registry& files = registry();
  std::lock_guard<std::mutex> guard(files.lock);
  files.closed = true;
  int removed = 0;
  for (const std::string& path : files.paths) {
    if (unlink(path.c_str()) == 0) ++removed;
  }
  files.paths.clear();
  return removed;
}
