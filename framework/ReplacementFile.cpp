#include "framework/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "framework/TemporaryFiles.h"

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

ReplacementFile::Identity::~Identity() {
  if (fd >= 0) ::close(fd);
}

ReplacementFile::Identity::Identity(Identity&& other) noexcept
    : fd(other.fd), size(other.size), modified(other.modified), changed(other.changed) {
  other.fd = -1;
}

ReplacementFile::Identity& ReplacementFile::Identity::operator=(Identity&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    size = other.size;
    modified = other.modified;
    changed = other.changed;
    other.fd = -1;
  }
  return *this;
}

ReplacementFile::Result ReplacementFile::Identity::check(const std::string& path) const {
  return check(AT_FDCWD, path);
}

ReplacementFile::Result ReplacementFile::Identity::check(int folder,
                                                         const std::string& name) const {
  struct stat held;
  if (fd < 0 || fstat(fd, &held) != 0) return Result::changed();
  struct stat now;
  if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return Result::failed(errno);
  if (now.st_dev != held.st_dev || now.st_ino != held.st_ino || held.st_size != size ||
      !sameTime(held.st_mtim, modified) || !sameTime(held.st_ctim, changed)) {
    return Result::changed();
  }
  return Result::done();
}

ssize_t ReplacementFile::Identity::readAt(void* buffer, size_t length, off_t offset) const {
  ssize_t got;
  do {
    got = pread(fd, buffer, length, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

ReplacementFile::Identity ReplacementFile::identify(int fd) {
  Identity identity;
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return identity;
  identity.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  identity.size = info.st_size;
  identity.modified = info.st_mtim;
  identity.changed = info.st_ctim;
  return identity;
}

ReplacementFile::ReplacementFile(const char* messagePath, const char* tempPath)
    : folder(AT_FDCWD),
      messagePath(messagePath),
      tempPath(tempPath),
      file(nullptr),
      committed(false) {}

ReplacementFile::ReplacementFile(int folder, const char* name, const char* tempName)
    : folder(fcntl(folder, F_DUPFD_CLOEXEC, 0)),
      messagePath(name),
      tempPath(tempName),
      file(nullptr),
      committed(false) {}

ReplacementFile::~ReplacementFile() {
  if (!committed) discard();
  releaseLock();
  if (inFolder() && folder >= 0) ::close(folder);
}

int ReplacementFile::open() {
  if (file != nullptr) {
    errno = EBUSY;
    return -1;
  }
  file = inFolder() ? createInFolder() : TemporaryFiles::create(tempPath, "w");
  return file != nullptr ? 0 : -1;
}

FILE* ReplacementFile::createInFolder() {
  if (folder < 0) {
    errno = EBADF;
    return nullptr;
  }
  // Created and locked as TemporaryFiles::create does by path; this object's own
  // duplicate of the descriptor holds the lock until the name is renamed away or removed.
  int fd = TemporaryFiles::createLocked(folder, tempPath);
  if (fd < 0) return nullptr;
  lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* created = lockFd >= 0 ? fdopen(fd, "w") : nullptr;
  if (created == nullptr) {
    int error = errno;
    if (lockFd >= 0) {
      removeTemporary();
    } else {
      unlinkat(folder, tempPath.c_str(), 0);  // still locked through `fd`
    }
    ::close(fd);
    errno = error;
  }
  return created;
}

void ReplacementFile::removeTemporary() {
  int error = errno;
  if (inFolder()) {
    // Removed while the lock is held, so that the name removed is this object's file.
    unlinkat(folder, tempPath.c_str(), 0);
    releaseLock();
  } else {
    TemporaryFiles::remove(tempPath);
  }
  errno = error;
}

void ReplacementFile::forgetTemporary() {
  if (inFolder()) {
    releaseLock();
  } else {
    TemporaryFiles::forget(tempPath);
  }
}

void ReplacementFile::releaseLock() {
  if (lockFd >= 0) ::close(lockFd);
  lockFd = -1;
}

void ReplacementFile::expect(const Identity& read) { expected = &read; }

int ReplacementFile::write(const void* data, size_t length) {
  if (file == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (length == 0) return 0;
  return fwrite(data, 1, length, file) == length ? 0 : -1;
}

ReplacementFile::Result ReplacementFile::copy(const Identity& read, off_t length,
                                              size_t pieceSize) {
  if (!read.known() || length > read.knownSize()) return Result::changed();
  std::vector<char> piece(pieceSize > 0 ? pieceSize : 1);
  off_t offset = 0;
  while (offset < length) {
    size_t want =
        static_cast<size_t>(std::min<off_t>(static_cast<off_t>(piece.size()), length - offset));
    ssize_t got = read.readAt(piece.data(), want, offset);
    if (got < 0) return Result::readFailed(errno);
    // Short of what it held when it was read: the file has been cut since.
    if (got == 0) return Result::changed();
    if (write(piece.data(), static_cast<size_t>(got)) != 0) return Result::failed(errno);
    offset += got;
  }
  return Result::done();
}

ReplacementFile::Result ReplacementFile::commit() {
  if (file == nullptr) return Result::failed(EBADF);
  auto fail = [this](Result result) {
    discard();
    return result;
  };
  // Only the file that was read gives the new file its mode: a link or another file put
  // under the path gives it nothing.
  if (expected == nullptr) return fail(Result::failed(EINVAL));
  struct stat read;
  if (!expected->known() || fstat(expected->fd, &read) != 0) return fail(Result::changed());
  // The permission bits go to disk with the content, in the same sync.
  int fd = fileno(file);
  // The permission bits only: set-user-id and set-group-id bits would stay with a file
  // whose owner is now this process's account.
  if (fchmod(fd, read.st_mode & 0777) != 0) return fail(Result::failed(errno));
  if (fflush(file) != 0 || ferror(file)) return fail(Result::failed(errno));
  if (fsync(fd) != 0) return fail(Result::failed(errno));
  struct stat written;
  if (fstat(fd, &written) != 0) return fail(Result::failed(errno));
  FILE* closing = file;
  file = nullptr;
  auto giveUp = [this](Result result) {
    removeTemporary();
    return result;
  };
  if (fclose(closing) != 0) return giveUp(Result::failed(errno));
  // As late as can be before the rename: a message put under the path since it was
  // read (another file renamed over it) is neither merged with nor replaced. The file
  // read is still held open, so no other file can have taken over its numbers. A path
  // that names nothing by now names another file than the one read as well.
  if (!expected->check(folder, messagePath).isDone()) return giveUp(Result::changed());
  // The temporary's name must still be the file written: it is locked while this object
  // holds it, so another request never takes it, but a process that does not ask for the
  // lock may have put another file there. That file is not put in the message's place.
  struct stat temporary;
  if (fstatat(folder, tempPath.c_str(), &temporary, AT_SYMLINK_NOFOLLOW) != 0 ||
      temporary.st_dev != written.st_dev || temporary.st_ino != written.st_ino) {
    // The name is not this object's temporary any more: it stays.
    forgetTemporary();
    return Result::changed();
  }
  if (renameat(folder, tempPath.c_str(), folder, messagePath.c_str()) != 0) {
    return giveUp(Result::failed(errno));
  }
  forgetTemporary();
  committed = true;
  syncDirectory();
  return Result::done();
}

void ReplacementFile::syncDirectory() const {
  if (inFolder()) {
    // The message is already replaced; see below.
    static_cast<void>(fsync(folder));
    return;
  }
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
    removeTemporary();
  }
}
