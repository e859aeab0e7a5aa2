#include "setup/ops/ScratchFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

std::string temporaryName(const char* target) { return std::string(target) + ".zuvsetup-new"; }

}  // namespace

// A failure is logged by fail() and shows through isOpen(); the constructor has no result.
ScratchFile::ScratchFile(const char* target)
    : target(target), replacement(target, temporaryName(target).c_str()) {
  // O_NOFOLLOW: a link planted at the path is refused, never written through or re-owned.
  // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer.
  int fd = ::open(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    (void)fail(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return;
  }
  if (::fstat(fd, &status) != 0) {
    int error = errno;
    ::close(fd);
    (void)fail(std::strerror(error));
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    (void)fail("it is not a regular file");
    return;
  }
  // The replacement is tied to this file: it takes its mode from it and replaces nothing
  // else that the path may name by then.
  read = ReplacementFile::identify(fd);
  replacement.expect(read);
  original = ::fdopen(fd, "r");
  if (original == nullptr) {
    int error = errno;
    ::close(fd);
    (void)fail(std::strerror(error));
    return;
  }
  if (replacement.open() != 0) {
    (void)fail("its temporary " + temporaryName(target) + " could not be made: " +
               std::strerror(errno));
    std::fclose(original);
    original = nullptr;
  }
}

ScratchFile::~ScratchFile() {
  if (original != nullptr) std::fclose(original);
}

int ScratchFile::replace() { return replace(status.st_uid, status.st_gid); }

int ScratchFile::replace(uid_t uid, gid_t gid) {
  if (!isOpen()) return -1;
  if (std::ferror(original)) {
    replacement.discard();
    return fail("it could not be read");
  }
  // Owner first: a change of owner clears the set-id bits that the mode, which commit()
  // takes from the original through its descriptor, then puts back.
  if (::fchown(::fileno(out()), uid, gid) != 0 || replacement.commit() != 0) {
    int error = errno;
    replacement.discard();
    return fail(error == ESTALE ? "it was replaced since it was read" : std::strerror(error));
  }
  return 0;
}

int ScratchFile::fail(const std::string& reason) {
  ::openlog("WIZARD", LOG_NDELAY, LOG_USER);
  ::syslog(LOG_ERR, "Unable to replace %s: %s", target.c_str(), reason.c_str());
  ::closelog();
  return -1;
}
