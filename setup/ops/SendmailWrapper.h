// Installation of the mail server's sendmail wrapper in place of the system's sendmail:
// owner, group and set-group-id mode of the wrapper, a backup of the old entry, and the
// link.
#pragma once

constexpr const char* kSendmailWrapper = "/opt/zuvane/bin/sendmail";
constexpr const char* kSystemSendmail = "/usr/sbin/sendmail";
constexpr const char* kSendmailBackup = "/usr/sbin/sendmail.beforezuvane";
// The wrapper's mode: set-group-id, read-write-execute for its owner root, read-execute
// for the server's group and others.
constexpr unsigned kSendmailWrapperMode = 02755;

// Does nothing and returns 0 when `install` is 0. Otherwise gives the wrapper the owner
// root, the primary group of the user "zuvane" and the mode 02755, and links the system's
// sendmail to it; returns 0 when the link is in place, 1 when the wrapper's mode cannot
// be set, -1 on every other failure (logged to the system log as "WIZARD"). Owner and mode
// are changed on the opened wrapper: a link, a FIFO or a directory at the wrapper's path
// fails with "Unable to chown <path>". No link is made while a folder on the wrapper's
// path is not root's alone (another account could put its own file under that name). The
// entries of /usr/sbin are looked at and changed relative to that folder held open, and
// the system's sendmail never replaces a backup name taken since it was found free.
[[nodiscard]] int setupSendmailWrapper(int install);
