#include "setup/ops/ScratchFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kTemporarySuffix = ".zuvsetup-new";

}  // namespace

// A failure is logged by the walk or by fail() and shows through isOpen(); the
// constructor has no result.
ScratchFile::ScratchFile(const char* target, const std::string& serverFolder)
    : walked(target, serverFolder),
      replacement(walked.folderDescriptor(), walked.fileName().c_str(),
                  (walked.fileName() + kTemporarySuffix).c_str()) {
  if (!walked.found()) return;
  // O_NOFOLLOW: a link planted under the name is refused, never written through or
  // re-owned. O_NONBLOCK: opening a FIFO returns at once instead of waiting for a writer.
  int fd = ::openat(walked.folderDescriptor(), walked.fileName().c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return;
  }
  if (::fstat(fd, &status) != 0) {
    int error = errno;
    ::close(fd);
    fail(std::strerror(error));
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    fail("it is not a regular file");
    return;
  }
  // A second name would let a file from elsewhere be read out and replaced through it.
  if (status.st_nlink != 1) {
    ::close(fd);
    fail("it has more than one name");
    return;
  }
  // The replacement is tied to this file: it takes its mode from it and replaces nothing
  // else that the name may stand for by then.
  read = ReplacementFile::identify(fd);
  replacement.expect(read);
  original = ::fdopen(fd, "r");
  if (original == nullptr) {
    int error = errno;
    ::close(fd);
    fail(std::strerror(error));
    return;
  }
  if (replacement.open() != 0) {
    fail("its temporary " + walked.filePath() + kTemporarySuffix +
         " could not be made: " + std::strerror(errno));
    std::fclose(original);
    original = nullptr;
  }
}

ScratchFile::~ScratchFile() {
  if (original != nullptr) std::fclose(original);
}

bool ScratchFile::belongsTo(uid_t uid, const char* account) {
  if (!isOpen()) return false;
  if (status.st_uid == uid) return true;
  replacement.discard();
  fail(std::string("it does not belong to the server's account ") + account);
  return false;
}

int ScratchFile::replace() {
  if (!isOpen()) return -1;
  if (std::ferror(original)) {
    replacement.discard();
    return fail("it could not be read");
  }
  // Owner first: a change of owner clears the set-id bits that the mode, which commit()
  // takes from the original through its descriptor, then puts back.
  if (::fchown(::fileno(out()), status.st_uid, status.st_gid) != 0) {
    int error = errno;
    replacement.discard();
    return fail(std::strerror(error));
  }
  ReplacementFile::Result committed = replacement.commit();
  if (committed.kind == ReplacementFile::Result::kChanged) {
    return fail("it was replaced since it was read");
  }
  if (!committed.isDone()) return fail(std::strerror(committed.error));
  return 0;
}

int ScratchFile::fail(const std::string& reason) {
  walked.refuse(reason);
  return -1;
}
