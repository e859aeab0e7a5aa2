#include "framework/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

ReplacementFile::ReplacementFile(const char* messagePath, const char* tempPath)
    : messagePath(messagePath), tempPath(tempPath), file(nullptr), committed(false) {}

ReplacementFile::~ReplacementFile() {
  if (!committed) discard();
}

int ReplacementFile::open() {
  if (file != nullptr) {
    errno = EBUSY;
    return -1;
  }
  // Whatever stands under the temporary name (a file left by an earlier run, or a
  // link planted there) is removed, never written through.
  if (unlink(tempPath.c_str()) != 0 && errno != ENOENT) return -1;
  int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  file = fdopen(fd, "w");
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    unlink(tempPath.c_str());
    errno = error;
    return -1;
  }
  return 0;
}

int ReplacementFile::write(const void* data, size_t length) {
  if (file == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (length == 0) return 0;
  return fwrite(data, 1, length, file) == length ? 0 : -1;
}

int ReplacementFile::commit() {
  if (file == nullptr) {
    errno = EBADF;
    return -1;
  }
  auto fail = [this]() {
    int error = errno;
    discard();
    errno = error;
    return -1;
  };
  struct stat message;
  if (stat(messagePath.c_str(), &message) != 0) return fail();
  if (fflush(file) != 0 || ferror(file)) return fail();
  int fd = fileno(file);
  if (fsync(fd) != 0) return fail();
  if (fchmod(fd, message.st_mode & 07777) != 0) return fail();
  FILE* closing = file;
  file = nullptr;
  if (fclose(closing) != 0) {
    int error = errno;
    unlink(tempPath.c_str());
    errno = error;
    return -1;
  }
  if (rename(tempPath.c_str(), messagePath.c_str()) != 0) {
    int error = errno;
    unlink(tempPath.c_str());
    errno = error;
    return -1;
  }
  committed = true;
  return 0;
}

void ReplacementFile::discard() {
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
    unlink(tempPath.c_str());
  }
}
