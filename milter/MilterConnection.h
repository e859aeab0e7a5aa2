// The bridge's side of the milter connection: a socket with a small read-ahead
// buffer, so that a reply's length, command and data usually come from one receive.
// Wraps a socket that it does not own; reads larger than the buffer go straight through.
#pragma once

#include "framework/Socket.h"

class MilterConnection : public Socket {
 public:
  static constexpr int kBufferSize = 4096;

  explicit MilterConnection(Socket* socket) : socket(socket) {}

  // Sends through the wrapped socket.
  [[nodiscard]] int send(const void* data, int length, int flags, int timeoutMs) override;
  // Serves buffered bytes first; otherwise one receive of the wrapped socket, with its
  // results (-1, Socket::kWaitFailed, 0 at end of stream).
  [[nodiscard]] int recv(void* buffer, int size, int flags, int timeoutMs) override;
  // The wrapped socket's kind and TCP socket.
  int getType() override { return socket->getType(); }
  InetSocket* inetSocket() override { return socket->inetSocket(); }

 private:
  Socket* socket;
  char buffer[kBufferSize];
  int begin = 0;
  int end = 0;
};
