#include "setup/ops/SendmailWrapper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "setup/ops/Descriptor.h"
#include "setup/ops/WizardLog.h"

namespace {

constexpr int kBackupNames = 100;

// The folder of the system's sendmail, and the names of the entries in it.
constexpr const char* kSystemFolder = "/usr/sbin";

const char* nameIn(const char* path) { return std::strrchr(path, '/') + 1; }

const char* const kSystemName = nameIn(kSystemSendmail);
const char* const kBackupName = nameIn(kSendmailBackup);

// Backup candidate number n: the plain name, then the name with 1 to 99 appended.
std::string backupName(int n) {
  std::string name = kBackupName;
  if (n > 0) name += std::to_string(n);
  return name;
}

// The entries below are looked at and changed relative to the folder held open, never
// by a path resolved again.
bool exists(int folder, const std::string& name) {
  struct stat info;
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// The target of a symbolic link, or false when `name` is not one.
bool linkTarget(int folder, const std::string& name, std::string& target) {
  char buffer[PATH_MAX + 1];
  ssize_t length = ::readlinkat(folder, name.c_str(), buffer, PATH_MAX);
  if (length < 0) return false;
  target.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

// Moves the system's sendmail to the backup name `backup`, which must still be free:
// a name taken since it was looked at is never replaced.
[[nodiscard]] bool moveToBackup(int folder, const std::string& backup) {
  if (::renameat2(folder, kSystemName, folder, backup.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system that cannot rename without replacing: the name was free a moment ago.
  if (errno != EINVAL) return false;
  return ::renameat(folder, kSystemName, folder, backup.c_str()) == 0;
}

// Opens the wrapper for a change of owner and mode on its descriptor: a link at its path
// is refused (its target would become set-id), and so is anything but a regular file
// (O_NONBLOCK: a FIFO does not hold the wizard up). -1 when refused or not there.
[[nodiscard]] int openWrapper() {
  int fd = ::open(kSendmailWrapper, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when only root can change what `path` names: every folder on the way to it (the
// file's own folder last) is a folder, not a link, owned by root and writable by no one
// else, so that no other account can put another file under that name. Else false with
// the reason in `reason`.
bool onlyRootCanReplace(const std::string& path, std::string& reason) {
  std::string folder;
  for (std::size_t slash = 0; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
      reason = folder + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(info.st_mode)) {
      reason = folder + " is not a folder";
      return false;
    }
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      reason = folder + " may be changed by another account than root";
      return false;
    }
  }
  return true;
}

}  // namespace

int setupSendmailWrapper(int install) {
  if (install == 0) return 0;

  const passwd* user = ::getpwnam("zuvane");
  Descriptor wrapper(user == nullptr ? -1 : openWrapper());
  // Root's own file in the server's group, set-group-id: a submission runs with the
  // server's group, and no account but root can rewrite what root's sendmail runs.
  if (wrapper.get() < 0 || ::fchown(wrapper.get(), 0, user->pw_gid) != 0) {
    logWizardError("Unable to chown %s", kSendmailWrapper);
    return -1;
  }
  if (::fchmod(wrapper.get(), kSendmailWrapperMode) != 0) {
    logWizardError("Unable to chmod %s", kSendmailWrapper);
    return 1;
  }
  std::string reason;
  if (!onlyRootCanReplace(kSendmailWrapper, reason)) {
    logWizardError("Unable to link %s to %s: %s", kSystemSendmail, kSendmailWrapper,
                   reason.c_str());
    return -1;
  }

  Descriptor folder(::open(kSystemFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    logWizardError("Unable to open %s", kSystemFolder);
    return -1;
  }
  int at = folder.get();
  std::string current;
  bool isLink = linkTarget(at, kSystemName, current);
  if (isLink && current == kSendmailWrapper) return 0;

  if (!isLink) {
    if (exists(at, kSystemName)) {
      int n = 0;
      while (n < kBackupNames && exists(at, backupName(n))) ++n;
      // Every backup name is taken: keep all backups and the system's sendmail as they are.
      if (n == kBackupNames) {
        logWizardError("No free backup name for %s", kSystemSendmail);
        return -1;
      }
      if (!moveToBackup(at, backupName(n))) return -1;
    }
  } else {
    int n = 0;
    bool kept = false;
    for (; n < kBackupNames; ++n) {
      std::string name = backupName(n);
      if (!exists(at, name)) break;
      std::string target;
      if (linkTarget(at, name, target) && target == current) {
        kept = true;
        break;
      }
    }
    if (kept) {
      if (::unlinkat(at, kSystemName, 0) != 0) {
        logWizardError("Unable to unlink file '%s'", kSystemSendmail);
        return -1;
      }
    } else {
      if (n == kBackupNames) {
        logWizardError("No free backup name for %s", kSystemSendmail);
        return -1;
      }
      if (!moveToBackup(at, backupName(n))) return -1;
    }
  }

  if (::symlinkat(kSendmailWrapper, at, kSystemName) != 0) {
    logWizardError("Unable to symlink %s to %s", kSendmailWrapper, kSystemSendmail);
    return -1;
  }
  return 0;
}
