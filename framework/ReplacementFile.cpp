#include "framework/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/TemporaryFiles.h"

namespace {

bool sameFile(const struct stat& now, const ReplacementFile::Identity& read) {
  return read.known && now.st_dev == read.device && now.st_ino == read.inode &&
         now.st_size == read.size;
}

}  // namespace

ReplacementFile::Identity ReplacementFile::identify(int fd) {
  Identity identity;
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0) {
    identity.known = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
  }
  return identity;
}

FILE* ReplacementFile::reopen(const char* path, const Identity& read) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  struct stat now;
  if (fstat(fileno(file), &now) != 0 || !sameFile(now, read)) {
    std::fclose(file);
    errno = ESTALE;
    return nullptr;
  }
  return file;
}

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
  file = TemporaryFiles::create(tempPath, "w");
  return file != nullptr ? 0 : -1;
}

void ReplacementFile::expect(const Identity& read) {
  expected = read;
  tied = true;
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
  auto removeTemporary = [this]() {
    int error = errno;
    TemporaryFiles::remove(tempPath);
    errno = error;
    return -1;
  };
  if (fclose(closing) != 0) return removeTemporary();
  // As late as can be before the rename: a message put under the path since it was
  // read (another file renamed over it) is neither merged with nor replaced.
  if (tied) {
    struct stat now;
    if (stat(messagePath.c_str(), &now) != 0 || !sameFile(now, expected)) {
      errno = ESTALE;
      return removeTemporary();
    }
  }
  if (rename(tempPath.c_str(), messagePath.c_str()) != 0) return removeTemporary();
  TemporaryFiles::forget(tempPath);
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
    TemporaryFiles::remove(tempPath);
  }
}
