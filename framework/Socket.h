// The common interface of the stream sockets: one timed transfer call per operation.
// Results: bytes transferred, 0 at end of stream, -1 on error, kWaitFailed (-2; TCP, and
// a local send) when the wait before the call did not succeed.
#pragma once

#include <poll.h>

class InetSocket;

class Socket {
 public:
  static constexpr int kInet = 0;
  static constexpr int kLocal = 1;
  // What send and recv return, besides a byte count, when the wait before the call did
  // not succeed (it timed out or failed).
  static constexpr int kWaitFailed = -2;

  virtual ~Socket() = default;

  // One send call after waiting up to `timeoutMs` for room (below 0: no wait).
  [[nodiscard]] virtual int send(const void* data, int length, int flags, int timeoutMs) = 0;
  // One recv call after waiting up to `timeoutMs` for data (below 0: no wait).
  [[nodiscard]] virtual int recv(void* buffer, int size, int flags, int timeoutMs) = 0;
  // 0 for InetSocket, 1 for LocalSocket.
  virtual int getType() = 0;
  // The TCP socket that carries the transfers: the socket itself, or the one that a
  // wrapper passes them to; null over a UNIX-domain socket. The one way to reach the
  // TCP socket's own operations (its address, its descriptor) through this interface.
  virtual InetSocket* inetSocket() { return nullptr; }

 protected:
  // The one timed wait of the socket types: polls `fd` for `events` up to `ms`
  // milliseconds (below 0: without limit) through `record`. 1 ready, 0 timed out, -1 the
  // poll failed or the socket has an error condition.
  [[nodiscard]] static int waitReady(pollfd& record, int fd, short events, int ms);
};
