#include "framework/InetSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

InetSocket::InetSocket() : fd(-1), pollRecord{-1, 0, 0}, peer{}, peerKnown(false) {}

InetSocket::~InetSocket() {
  if (fd >= 0) ::close(fd);
}

int InetSocket::create(int type) {
  if (fd >= 0) return -1;
  fd = ::socket(AF_INET, type, 0);
  if (fd < 0) {
    fd = -1;
    return -1;
  }
  pollRecord.fd = fd;
  return 0;
}

int InetSocket::bind(InetSocketAddr& address) {
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address.raw()), address.length()) != 0) return -1;
  // The system's longest queue: a burst of a busy mail server waits in it instead of
  // being dropped (each drop costs the client a SYN retry, a second or more).
  if (::listen(fd, SOMAXCONN) != 0) return -1;
  return 0;
}

int InetSocket::doWait(int ms, int forWrite) {
  return waitReady(pollRecord, fd, forWrite ? POLLOUT : POLLIN, ms);
}

int InetSocket::accept(InetSocket* out, int timeoutMs) {
  if (out->fd >= 0) return -1;
  if (timeoutMs >= 0 && doWait(timeoutMs, 0) != 1) return kNothingArrived;
  // The peer's address comes with the connection; it is kept for getRemoteAddress.
  sockaddr_in peer;
  socklen_t length = sizeof(peer);
  int accepted = ::accept(fd, reinterpret_cast<sockaddr*>(&peer), &length);
  if (accepted < 0) return -1;
  int on = 1;
  if (::setsockopt(accepted, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    ::close(accepted);
    return -1;
  }
  out->fd = accepted;
  out->pollRecord.fd = accepted;
  out->peerKnown = length == sizeof(peer) && peer.sin_family == AF_INET;
  if (out->peerKnown) out->peer = peer;
  return 0;
}

int InetSocket::doNonblock(int on) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}

int InetSocket::connect(InetSocketAddr& address, int timeoutMs) {
  sockaddr* target = reinterpret_cast<sockaddr*>(&address.raw());
  if (timeoutMs < 0) return ::connect(fd, target, address.length()) == 0 ? 0 : -1;
  if (doNonblock(1) != 0) return -1;
  if (::connect(fd, target, address.length()) != 0) {
    if (errno != EINPROGRESS) return -1;
    if (doWait(timeoutMs, 1) != 1) return -1;
  }
  return doNonblock(0) == 0 ? 0 : -1;
}

int InetSocket::send(const void* data, int length, int flags, int timeoutMs) {
  if (timeoutMs < 0) return static_cast<int>(::send(fd, data, static_cast<size_t>(length), flags));
  // Room for some bytes is not room for all: a blocking send of more than fits would wait
  // for the peer without limit, so the send never waits itself; it sends what fits and
  // returns that count. When there is room already, as there mostly is, no wait is made.
  ssize_t sent = ::send(fd, data, static_cast<size_t>(length), flags | MSG_DONTWAIT);
  if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return static_cast<int>(sent);
  if (doWait(timeoutMs, 1) != 1) return kWaitFailed;
  return static_cast<int>(::send(fd, data, static_cast<size_t>(length), flags | MSG_DONTWAIT));
}

int InetSocket::recv(void* buffer, int size, int flags, int timeoutMs) {
  // The wait comes first: mostly a reply is awaited that has not come yet.
  if (timeoutMs >= 0 && doWait(timeoutMs, 0) != 1) return kWaitFailed;
  return static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), flags));
}

int InetSocket::getRemoteAddress(InetSocketAddr& address) {
  if (peerKnown) {
    address = this->peer;
    return 0;
  }
  sockaddr_in peer;
  socklen_t length = sizeof(peer);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  address = peer;
  return 0;
}

int InetSocket::getAddress(InetSocketAddr& address) {
  sockaddr_in local;
  socklen_t length = sizeof(local);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  address = local;
  return 0;
}

int InetSocket::stopListening() {
  if (fd < 0) return 0;
  return ::shutdown(fd, SHUT_RD);
}

int InetSocket::close() {
  if (fd < 0) return 0;
  int result = ::close(fd);
  fd = -1;
  peerKnown = false;
  return result;
}
