#include "framework/MessageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

// The error that stands for a file of the wrong kind.
int kindError(mode_t mode) {
  if (S_ISLNK(mode)) return ELOOP;
  if (S_ISDIR(mode)) return EISDIR;
  return EINVAL;
}

// The stream's own state: the descriptor, read with pread at the stream's position and
// never past the size that the file had when it was opened.
struct BoundedFile {
  int fd;
  off_t size;
  off_t position;
};

ssize_t readBounded(void* cookie, char* buffer, size_t length) {
  BoundedFile* file = static_cast<BoundedFile*>(cookie);
  if (file->position >= file->size) return 0;
  size_t left = static_cast<size_t>(file->size - file->position);
  ssize_t got;
  do {
    got = pread(file->fd, buffer, std::min(length, left), file->position);
  } while (got < 0 && errno == EINTR);
  if (got > 0) file->position += got;
  return got;
}

int seekBounded(void* cookie, off64_t* offset, int whence) {
  BoundedFile* file = static_cast<BoundedFile*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : file->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  off64_t target = base + *offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  file->position = static_cast<off_t>(target);
  *offset = target;
  return 0;
}

int closeBounded(void* cookie) {
  BoundedFile* file = static_cast<BoundedFile*>(cookie);
  int result = ::close(file->fd);
  delete file;
  return result;
}

}  // namespace

int MessageFile::openRegular(const char* path, Links links, off_t& size) {
  size = 0;
  if (path == nullptr) {
    errno = ENOENT;
    return -1;
  }
  // A FIFO, a device or a socket is not even opened: opening some devices has effects of
  // its own (a tape rewinds, a watchdog starts).
  struct stat info;
  int looked = links == kFollowLinks ? ::stat(path, &info) : ::lstat(path, &info);
  if (looked != 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    errno = kindError(info.st_mode);
    return -1;
  }
  // The path may name something else by now: the open neither waits (a FIFO put in its
  // place has no writer) nor follows a link put there, nor takes a terminal as the
  // controlling one, and what it opened is looked at again.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == kNoLinks) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int error = S_ISREG(info.st_mode) ? errno : kindError(info.st_mode);
    ::close(fd);
    errno = error;
    return -1;
  }
  // A regular file's reads are unaffected by O_NONBLOCK on Linux, but a file system may
  // make them fail with EAGAIN: from here on the descriptor blocks as any file's does.
  int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  size = info.st_size;
  return fd;
}

FILE* MessageFile::open(const char* path, ReplacementFile::Identity* held, Links links) {
  if (held != nullptr) *held = ReplacementFile::Identity();
  off_t size = 0;
  int fd = openRegular(path, links, size);
  if (fd < 0) return nullptr;
  if (held != nullptr) {
    // The stream ends where the held file ended when it was identified, so that what is
    // read is what the identity stands for.
    *held = ReplacementFile::identify(fd);
    if (!held->known()) {
      int error = errno;
      ::close(fd);
      errno = error;
      return nullptr;
    }
    size = held->knownSize();
  }
  BoundedFile* cookie = new (std::nothrow) BoundedFile{fd, size, 0};
  FILE* stream = nullptr;
  if (cookie != nullptr) {
    cookie_io_functions_t functions{};
    functions.read = readBounded;
    functions.seek = seekBounded;
    functions.close = closeBounded;
    stream = fopencookie(cookie, "r", functions);
  }
  if (stream == nullptr) {
    delete cookie;
    ::close(fd);
    if (held != nullptr) *held = ReplacementFile::Identity();
    errno = ENOMEM;
    return nullptr;
  }
  return stream;
}
