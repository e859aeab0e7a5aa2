// A TCP/IPv4 stream socket: listening, accepted or connected. Owns its descriptor and
// closes it on destruction. Used by one thread at a time.
#pragma once

#include <poll.h>

#include "framework/InetSocketAddr.h"
#include "framework/Socket.h"

class InetSocket : public Socket {
 public:
  InetSocket();
  ~InetSocket() override;

  InetSocket(const InetSocket&) = delete;
  InetSocket& operator=(const InetSocket&) = delete;

  // Opens socket(AF_INET, type, 0). -1 when already open or on failure.
  [[nodiscard]] int create(int type);
  // SO_REUSEADDR, bind to `address`, listen with the system's longest backlog
  // (SOMAXCONN). 0 or -1.
  [[nodiscard]] int bind(InetSocketAddr& address);
  // What accept returns when no connection arrived within its wait.
  static constexpr int kNothingArrived = -2;

  // Accepts a connection into the unopened `out`, waiting up to `timeoutMs` (below 0:
  // blocking). 0 accepted, -1 error (or `out` already open), kNothingArrived (-2).
  [[nodiscard]] int accept(InetSocket* out, int timeoutMs);
  // Connects to `address`, within `timeoutMs` (below 0: blocking connect). 0 or -1.
  [[nodiscard]] int connect(InetSocketAddr& address, int timeoutMs);

  // With a timeout: sends what fits at once; when nothing fits, waits up to `timeoutMs`
  // for room (kWaitFailed when none comes) and sends what fits then. The send itself never waits,
  // so the count is short when the peer's window is smaller than `length`.
  [[nodiscard]] int send(const void* data, int length, int flags, int timeoutMs) override;
  [[nodiscard]] int recv(void* buffer, int size, int flags, int timeoutMs) override;
  int getType() override { return kInet; }
  InetSocket* inetSocket() override { return this; }

  // The peer's address: as accept() received it, else getpeername. 0 or -1.
  [[nodiscard]] int getRemoteAddress(InetSocketAddr& address);
  // The local address (getsockname). 0 or -1.
  [[nodiscard]] int getAddress(InetSocketAddr& address);
  // A listening socket: takes no connection from now on (connections to the port are
  // refused, those the system had queued are reset) and wakes a thread waiting in
  // accept, while the descriptor stays open. 0 or -1.
  int stopListening();
  // Closes the descriptor when open; the close result, 0 when nothing was open.
  [[nodiscard]] int close();

  // Waits up to `ms` for input (forWrite 0) or room (forWrite 1): 1 ready, 0 timeout,
  // -1 failure or error condition on the socket.
  [[nodiscard]] int doWait(int ms, int forWrite);
  // Sets (on 1) or clears (on 0) O_NONBLOCK. 0 or -1.
  [[nodiscard]] int doNonblock(int on);

  int getFd() const { return fd; }

 private:
  int fd;
  pollfd pollRecord;  // the entry of the timed waits, with a copy of fd
  sockaddr_in peer;   // the peer's address as accept() received it, when peerKnown
  bool peerKnown;
};
