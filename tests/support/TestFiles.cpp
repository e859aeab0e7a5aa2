/*
 * Whole-file helpers for tests, built on POSIX descriptors and streams: readFile reads through a
 * stream buffer, writeFile replaces content in one write and then sets permission bits, namesIn
 * lists a folder in sorted order, and withDescriptorTo points a standard descriptor at a file
 * while a callback runs. The functions share no state.
 */
#include "support/TestFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zuv::test {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool writeFile(const std::string& path, const std::string& content, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // One write call only: a short write counts as failure and is not retried.
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // Set the bits on regular files only (files under /proc/sys refuse a change of mode).
  struct stat info {};
  // The bits are checked after the open because O_CREAT applies `mode`, filtered by the umask,
  // only to a new file; an existing file keeps its old bits until fchmod.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != mode) {
    ok = ::fchmod(fd, mode) == 0 && ok;
  }
  return ::close(fd) == 0 && ok;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  // readdir returns names in no set order, so sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

bool withDescriptorTo(int target, const std::string& path, const std::function<void()>& body) {
  // Flushing before the swap keeps text buffered for the old target out of the file, and flushing
  // after body keeps body's text out of the restored descriptor.
  std::fflush(stdout);
  std::fflush(stderr);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  int saved = ::dup(target);
  ::dup2(fd, target);
  ::close(fd);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved, target);
  ::close(saved);
  return true;
}

}  // namespace zuv::test
