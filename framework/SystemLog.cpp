#include "framework/SystemLog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

constexpr const char kLogPath[] = "/dev/log";

// Writes all of `data` to `fd` (a console), giving up on an error.
void writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

SystemLog::~SystemLog() { close(); }

size_t SystemLog::format(char* out, size_t size, const char* name, int priority, const char* entry,
                         size_t entryLength) {
  time_t now = time(nullptr);
  tm local;
  char when[32] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(when, sizeof when, "%h %e %T", &local);
  int length = snprintf(out, size, "<%d>%s %s[%d]: ", LOG_DAEMON | priority, when, name,
                        static_cast<int>(getpid()));
  if (length < 0) return 0;
  size_t used = static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size;
  size_t room = size - used;
  if (entryLength > room) entryLength = room;
  memcpy(out + used, entry, entryLength);
  return used + entryLength;
}

size_t SystemLog::entryStart(const char* datagram, size_t length) {
  // The header ends with the first "]: ", after the name and the process id.
  for (size_t at = 0; at + 3 <= length; ++at) {
    if (datagram[at] == ']' && datagram[at + 1] == ':' && datagram[at + 2] == ' ') return at + 3;
  }
  return length;
}

bool SystemLog::connect() {
  if (fd >= 0) return true;
  sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, kLogPath, sizeof kLogPath);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int socketFd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return false;
    if (::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd = socketFd;
      stream = type == SOCK_STREAM;
      return true;
    }
    int error = errno;
    ::close(socketFd);
    // A log daemon that takes a stream refuses the datagram socket with EPROTOTYPE.
    if (error != EPROTOTYPE) return false;
  }
  return false;
}

void SystemLog::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void SystemLog::send(const char* datagram, size_t length) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connect()) break;
    ssize_t sent;
    do {
      sent = ::send(fd, datagram, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // On a stream an entry ends with a NUL.
    if (sent >= 0 && stream) {
      do {
        sent = ::send(fd, "", 1, MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
    }
    if (sent >= 0) return;
    // The log daemon went away (or started again): a new connection, once.
    close();
  }
  toConsole(datagram, length);
}

void SystemLog::toConsole(const char* datagram, size_t length) {
  int console = ::open("/dev/console", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (console < 0) return;
  // As syslog(3) writes it there: without the priority, ending with CR LF.
  size_t start = 0;
  if (length > 0 && datagram[0] == '<') {
    const void* close = memchr(datagram, '>', length);
    if (close != nullptr)
      start = static_cast<size_t>(static_cast<const char*>(close) - datagram) + 1;
  }
  writeAll(console, datagram + start, length - start);
  writeAll(console, "\r\n", 2);
  ::close(console);
}
