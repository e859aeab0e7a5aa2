#include "setup/ops/SendmailWrapper.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "setup/ops/Descriptor.h"

namespace {

// Keeps the system log open under the wizard's identity for one installation.
class WizardLog {
 public:
  WizardLog() { ::openlog("WIZARD", LOG_NDELAY, LOG_USER); }
  ~WizardLog() { ::closelog(); }
  WizardLog(const WizardLog&) = delete;
  WizardLog& operator=(const WizardLog&) = delete;
};

constexpr int kBackupNames = 100;

// Backup candidate number n: the plain name, then the name with 1 to 99 appended.
std::string backupName(int n) {
  std::string name = kSendmailBackup;
  if (n > 0) name += std::to_string(n);
  return name;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// The target of a symbolic link, or false when `path` is not one.
bool linkTarget(const std::string& path, std::string& target) {
  char buffer[PATH_MAX + 1];
  ssize_t length = ::readlink(path.c_str(), buffer, PATH_MAX);
  if (length < 0) return false;
  target.assign(buffer, static_cast<std::size_t>(length));
  return true;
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

}  // namespace

int setupSendmailWrapper(int install) {
  if (install == 0) return 0;
  WizardLog log;

  const passwd* user = ::getpwnam("zuvane");
  Descriptor wrapper(user == nullptr ? -1 : openWrapper());
  if (wrapper.get() < 0 || ::fchown(wrapper.get(), user->pw_uid, user->pw_gid) != 0) {
    ::syslog(LOG_ERR, "Unable to chown %s", kSendmailWrapper);
    return -1;
  }
  if (::fchmod(wrapper.get(), 06755) != 0) {
    ::syslog(LOG_ERR, "Unable to chmod %s", kSendmailWrapper);
    return 1;
  }

  std::string current;
  bool isLink = linkTarget(kSystemSendmail, current);
  if (isLink && current == kSendmailWrapper) return 0;

  if (!isLink) {
    if (exists(kSystemSendmail)) {
      int n = 0;
      while (n < kBackupNames && exists(backupName(n))) ++n;
      // Every backup name is taken: keep all backups and the system's sendmail as they are.
      if (n == kBackupNames) {
        ::syslog(LOG_ERR, "No free backup name for %s", kSystemSendmail);
        return -1;
      }
      if (::rename(kSystemSendmail, backupName(n).c_str()) != 0) return -1;
    }
  } else {
    int n = 0;
    bool kept = false;
    for (; n < kBackupNames; ++n) {
      std::string name = backupName(n);
      if (!exists(name)) break;
      std::string target;
      if (linkTarget(name, target) && target == current) {
        kept = true;
        break;
      }
    }
    if (kept) {
      if (::unlink(kSystemSendmail) != 0) {
        ::syslog(LOG_ERR, "Unable to unlink file '%s'", kSystemSendmail);
        return -1;
      }
    } else {
      if (n == kBackupNames) {
        ::syslog(LOG_ERR, "No free backup name for %s", kSystemSendmail);
        return -1;
      }
      if (::rename(kSystemSendmail, backupName(n).c_str()) != 0) return -1;
    }
  }

  if (::symlink(kSendmailWrapper, kSystemSendmail) != 0) {
    ::syslog(LOG_ERR, "Unable to symlink %s to %s", kSendmailWrapper, kSystemSendmail);
    return -1;
  }
  return 0;
}
