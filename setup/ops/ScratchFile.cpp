#include "setup/ops/ScratchFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

ScratchFile::ScratchFile() {
  std::vector<char> pattern{'t', 'e', 'm', 'p', '.', 'c', 'f', 'g', '.',
                            'X', 'X', 'X', 'X', 'X', 'X', '\0'};
  // mkstemp creates the name exclusively (O_CREAT | O_EXCL): an existing file or link of
  // that name is never opened, so nothing planted in the directory gets written through.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return;
  name = pattern.data();
  stream = ::fdopen(fd, "w+");
  if (stream == nullptr) {
    ::close(fd);
    ::unlink(name.c_str());
    name.clear();
  }
}

ScratchFile::~ScratchFile() {
  if (stream == nullptr) return;
  std::fclose(stream);
  ::unlink(name.c_str());
}

int ScratchFile::copyOver(const char* target) {
  if (stream == nullptr || std::fflush(stream) != 0 || std::ferror(stream)) return -1;
  std::rewind(stream);
  // Read the new content whole before the target is truncated, so that a failing read
  // of the scratch file cannot leave the target half written.
  std::vector<char> content;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
    content.insert(content.end(), chunk, chunk + got);
  }
  if (std::ferror(stream)) return -1;

  // Opening the existing file for writing keeps its inode, owner and permissions.
  int fd = ::open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(wrote);
  }
  return ::close(fd) == 0 ? 0 : -1;
}
