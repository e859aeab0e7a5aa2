#include "setup/ops/ServerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "setup/ops/ProcessTree.h"

namespace {

int pidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The target of the link `name` in the folder `folder`, "" when it cannot be read.
std::string linkAt(int folder, const char* name) {
  char target[PATH_MAX + 1];
  ssize_t length = ::readlinkat(folder, name, target, PATH_MAX);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// One end of a TCP connection as /proc/net/tcp and tcp6 write it: the IPv4 address as the
// four bytes are in memory, and the port.
struct Endpoint {
  uint32_t address = 0;
  unsigned port = 0;
  bool operator==(const Endpoint& other) const {
    return address == other.address && port == other.port;
  }
};

// Reads "HEX:PORT" at `text` (an IPv4 address of 8 hex digits, or an IPv6 address of 32
// that is an IPv4 address mapped into IPv6); false for any other address.
bool parseEndpoint(const char* text, Endpoint& endpoint) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  size_t digits = static_cast<size_t>(colon - text);
  uint32_t words[4] = {};
  if (digits != 8 && digits != 32) return false;
  for (size_t word = 0; word < digits / 8; ++word) {
    char part[9] = {};
    std::memcpy(part, text + word * 8, 8);
    words[word] = static_cast<uint32_t>(std::strtoul(part, nullptr, 16));
  }
  if (digits == 32) {
    // ::ffff:a.b.c.d: the third word holds 0000ffff in network order.
    if (words[0] != 0 || words[1] != 0 || words[2] != htonl(0x0000ffff)) return false;
    words[0] = words[3];
  }
  endpoint.address = words[0];
  endpoint.port = static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 16));
  return true;
}

// The inode of the socket whose local end is `local` and remote end `remote`, from the
// kernel's tables of TCP sockets of this network namespace; 0 when there is none (or it
// has no file yet: a connection not yet accepted).
unsigned long socketInode(const Endpoint& local, const Endpoint& remote) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* in = std::fopen(table, "re");
    if (in == nullptr) continue;
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, in) != nullptr) {
      if (header) {
        header = false;
        continue;
      }
      char localText[64];
      char remoteText[64];
      unsigned long inode = 0;
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
      if (std::sscanf(line, "%*s %63s %63s %*s %*s %*s %*s %*s %*s %lu", localText, remoteText,
                      &inode) != 3) {
        continue;
      }
      Endpoint a;
      Endpoint b;
      if (parseEndpoint(localText, a) && parseEndpoint(remoteText, b) && a == local &&
          b == remote && inode != 0) {
        std::fclose(in);
        return inode;
      }
    }
    std::fclose(in);
  }
  return 0;
}

Endpoint endpointOf(const sockaddr_in& address) {
  Endpoint endpoint;
  endpoint.address = address.sin_addr.s_addr;
  endpoint.port = ntohs(address.sin_port);
  return endpoint;
}

}  // namespace

int signalThroughPidfd(int descriptor, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0));
}

ServerProcess::ServerProcess(int pid, uid_t fileOwner) : number(pid) {
  if (pid <= 0) return;
  pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    if (errno != ESRCH) {
      what = Kind::kOther;
      why = std::string("it cannot be held: ") + std::strerror(errno);
    }
    return;
  }
  char folder[32];
  std::snprintf(folder, sizeof folder, "/proc/%d", pid);
  procFolder = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The folder opened is the held process's own only when that process still lives after
  // the open: until it has ended, its number cannot pass to another process.
  if (procFolder < 0 || ended()) return;
  if (ProcessTree::isSelfOrAncestor(pid)) {
    what = Kind::kOther;
    why = pid == ::getpid() ? "it is this wizard" : "it is an ancestor of this wizard";
    return;
  }
  uid_t real = 0;
  uid_t saved = 0;
  bool read = ProcessTree::userIdsOf(procFolder, real, saved);
  // What was read is the held process's only while it still lives.
  if (ended()) return;
  if (!read) {
    what = Kind::kOther;
    why = "its user ids cannot be read";
    return;
  }
  // The owner of the pid file could signal the process itself: root may signal any,
  // another account those whose real or saved user id is its own.
  if (fileOwner == 0 || real == fileOwner || saved == fileOwner) {
    what = Kind::kServer;
    return;
  }
  what = Kind::kOther;
  why = "it runs as user " + std::to_string(real) + " (saved " + std::to_string(saved) +
        "), which user " + std::to_string(fileOwner) +
        ", the owner of the pid file, may not signal";
}

bool ServerProcess::descendsFromSelf(unsigned long long notBefore, std::string& reason) const {
  if (pidfd < 0 || ended()) {
    reason = "it has ended";
    return false;
  }
  bool descends = ProcessTree::descendsFromSelf(number, notBefore, reason);
  // The chain read is the held process's only while it still lives.
  if (ended()) {
    reason = "it has ended";
    return false;
  }
  return descends;
}

ServerProcess::~ServerProcess() { release(); }

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : number(other.number),
      what(other.what),
      why(std::move(other.why)),
      pidfd(other.pidfd),
      procFolder(other.procFolder) {
  other.pidfd = -1;
  other.procFolder = -1;
  other.what = Kind::kGone;
}

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
  if (this != &other) {
    release();
    number = other.number;
    what = other.what;
    why = std::move(other.why);
    pidfd = other.pidfd;
    procFolder = other.procFolder;
    other.pidfd = -1;
    other.procFolder = -1;
    other.what = Kind::kGone;
  }
  return *this;
}

void ServerProcess::release() {
  if (pidfd >= 0) ::close(pidfd);
  if (procFolder >= 0) ::close(procFolder);
  pidfd = -1;
  procFolder = -1;
}

int ServerProcess::signal(int signal) const {
  if (what != Kind::kServer) {
    errno = what == Kind::kGone ? ESRCH : EPERM;
    return -1;
  }
  return signalThroughPidfd(pidfd, signal);
}

bool ServerProcess::ended() const {
  if (pidfd < 0) return true;
  // A pidfd is readable once its process has ended.
  pollfd process{pidfd, POLLIN, 0};
  return ::poll(&process, 1, 0) != 0;
}

bool ServerProcess::ownsPeerOf(int connection, std::string& reason) const {
  if (pidfd < 0 || ended()) {
    reason = "the server has ended";
    return false;
  }
  sockaddr_in ours{};
  sockaddr_in theirs{};
  socklen_t size = sizeof ours;
  socklen_t theirSize = sizeof theirs;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &size) != 0 ||
      ::getpeername(connection, reinterpret_cast<sockaddr*>(&theirs), &theirSize) != 0 ||
      ours.sin_family != AF_INET || theirs.sin_family != AF_INET) {
    reason = "the connection has no IPv4 ends";
    return false;
  }
  unsigned long inode = socketInode(endpointOf(theirs), endpointOf(ours));
  if (inode == 0) {
    reason = "nobody has accepted the connection";
    return false;
  }
  int fds = ::openat(procFolder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fds < 0 ? nullptr : ::fdopendir(fds);
  if (listing == nullptr) {
    if (fds >= 0) ::close(fds);
    reason = std::string("the server's descriptors cannot be read: ") + std::strerror(errno);
    return false;
  }
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.' && linkAt(::dirfd(listing), entry->d_name) == wanted) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  // Read while the process lived: its descriptors were those of the server.
  if (found && ended()) {
    reason = "the server has ended";
    return false;
  }
  if (!found) reason = "the listener that accepted it is not the server's";
  return found;
}
