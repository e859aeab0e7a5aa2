#include "framework/LocalSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

LocalSocket::LocalSocket() : fd(-1), pollRecord{-1, 0, 0}, address(nullptr) {}

LocalSocket::~LocalSocket() {
  if (fd >= 0) ::close(fd);
  delete address;
}

int LocalSocket::create(const char* path) {
  if (fd >= 0) return -1;
  fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    fd = -1;
    return -1;
  }
  delete address;
  address = new LocalSocketAddr;
  address->doCreate(path);
  pollRecord.fd = fd;
  return 0;
}

int LocalSocket::connect(const char* path, int timeoutMs) {
  if (create(path) != 0) return -1;
  sockaddr_un target;
  memset(&target, 0, sizeof(target));
  target.sun_family = AF_UNIX;
  if (path == nullptr || strlen(path) >= sizeof(target.sun_path)) return -1;
  memcpy(target.sun_path, path, strlen(path) + 1);
  sockaddr* address = reinterpret_cast<sockaddr*>(&target);
  if (timeoutMs < 0) return ::connect(fd, address, sizeof(target)) == 0 ? 0 : -1;
  // A local connect is made or refused at once, unless the listener's queue is full:
  // then a non-blocking connect fails at once (EAGAIN, with nothing to poll for), and a
  // blocking one waits for room for as long as the socket's send time-out allows.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (timeoutMs == 0) limit.tv_usec = 1;  // a zero time-out would mean none
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0) return -1;
  int result = ::connect(fd, address, sizeof(target));
  timeval none{0, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none)) != 0) return -1;
  return result == 0 ? 0 : -1;
}

int LocalSocket::send(const void* data, int length, int, int timeoutMs) {
  if (timeoutMs < 0)
    return static_cast<int>(::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
  if (waitFor(timeoutMs, POLLOUT) != 1) return kWaitFailed;
  // What there is room for now: a send after the wait never blocks.
  return static_cast<int>(
      ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT));
}

int LocalSocket::waitFor(int ms, short events) { return waitReady(pollRecord, fd, events, ms); }

int LocalSocket::doWait(int ms) { return waitFor(ms, POLLIN); }

int LocalSocket::recv(void* buffer, int size, int, int timeoutMs) {
  if (timeoutMs >= 0 && doWait(timeoutMs) != 1) return -1;
  return static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
}

int LocalSocket::getAddr(LocalSocketAddr*) {
  return address != nullptr && address->toString(nullptr) != nullptr ? 0 : -1;
}

int LocalSocket::close() {
  int result = 0;
  if (fd >= 0) {
    result = ::close(fd);
    fd = -1;
  }
  delete address;
  address = nullptr;
  return result;
}
