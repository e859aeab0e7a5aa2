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
  // link planted there) is removed, never written through: the exclusive create refuses
  // any name that exists, even a dangling link, and only then is that name removed. The
  // usual case, a free name, so costs one change of the directory, not two.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tempPath.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    if (unlink(tempPath.c_str()) != 0 && errno != ENOENT) return -1;
    fd = ::open(tempPath.c_str(), flags, 0600);
  }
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
  // The permission bits go to disk with the content, in the same sync.
  int fd = fileno(file);
  if (fchmod(fd, message.st_mode & 07777) != 0) return fail();
  if (fflush(file) != 0 || ferror(file)) return fail();
  if (fsync(fd) != 0) return fail();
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
  syncDirectory();
  return 0;
}

void ReplacementFile::syncDirectory() const {
  size_t slash = messagePath.rfind('/');
  std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : messagePath.substr(0, slash));
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The message is already replaced: a failed sync cannot undo that, so only the
  // durability of the new name is at stake and the result is not examined.
  static_cast<void>(fsync(fd));
  ::close(fd);
}

void ReplacementFile::discard() {
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
    unlink(tempPath.c_str());
  }
}
