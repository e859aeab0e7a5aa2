/*
 * Plays a line-based service on a loopback TCP port from a separate process running as the given
 * uid and gid. The process greets each connection and answers every received newline with a
 * positive reply and a prompt. It appends all received bytes to one file and "1\n" per accepted
 * connection to another. The test opens both files before starting the process and reads them back
 * through heard() and connections().
 */
#include "support/PortImpostor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/TestFiles.h"

namespace zuv::test {
namespace {

// A single send: true only when every byte went in one call; MSG_NOSIGNAL turns a closed peer into
// a failed send instead of SIGPIPE.
bool sendAll(int fd, const char* text) {
  size_t length = std::strlen(text);
  return ::send(fd, text, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

// Serves connections one after the other until killed: a greeting and a prompt, then a
// positive reply with a prompt for every line. Received bytes go to `record`.
void serve(int listener, int record, int accepted) {
  for (;;) {
    int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    // Written before the greeting, so a client that hangs up at once is still counted.
    if (::write(accepted, "1\n", 2) != 2) ::_exit(1);
    if (sendAll(connection, "Zuvane administration interface\r\n<login> ")) {
      char buffer[4096];
      ssize_t got;
      while ((got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
        if (::write(record, buffer, static_cast<size_t>(got)) != got) ::_exit(1);
        // One reply per newline in this chunk: "a\nb\n" in one recv gets two replies, while a line
        // split over two reads is answered when its newline arrives.
        long lines = std::count(buffer, buffer + got, '\n');
        for (long i = 0; i < lines; ++i) {
          if (!sendAll(connection, "+OK: done\r\n<#> ")) break;
        }
      }
    }
    ::close(connection);
  }
}

}  // namespace

// `address` is in host byte order; SO_REUSEADDR lets a port still in TIME_WAIT be bound again.
// Returns -1, with the socket closed, on any failure.
int listenTcp(uint32_t address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

PortImpostor::PortImpostor(int port, unsigned uid, unsigned gid) {
  // The pid and this counter keep file names distinct between processes and between impostors of
  // one test.
  static int made = 0;
  std::string base =
      "/tmp/zuvworld/impostor-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
  record = base + ".heard";
  accepted = base + ".accepted";
  // Opened by the test, written by the impostor: it need not reach the files itself.
  int recordFd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  int acceptedFd =
      ::open(accepted.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  process = std::make_unique<AccountProcess>(uid, gid, [&](int ready) {
    int listener = listenTcp(INADDR_LOOPBACK, port);
    // "1" goes to `ready` only after listening succeeds; otherwise the child exits with status 1.
    if (listener < 0 || ::write(ready, "1", 1) != 1) ::_exit(1);
    serve(listener, recordFd, acceptedFd);
  });
  ::close(recordFd);
  ::close(acceptedFd);
}

PortImpostor::~PortImpostor() {
  process.reset();
  ::unlink(record.c_str());
  ::unlink(accepted.c_str());
}

std::string PortImpostor::heard() const { return readFile(record); }

int PortImpostor::connections() const {
  std::string lines = readFile(accepted);
  // One newline per accepted connection.
  return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

}  // namespace zuv::test
