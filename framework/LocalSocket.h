// A UNIX-domain stream socket towards a local peer. Owns its descriptor and address.
// Its timed receive reports a failed wait as -1, like an error; its timed send as
// kWaitFailed (-2).
#pragma once

#include <poll.h>

#include "framework/LocalSocketAddr.h"
#include "framework/Socket.h"

class LocalSocket : public Socket {
 public:
  // Longest path (without its NUL) that fits the system's address record.
  static constexpr int kMaxPath = 107;

  LocalSocket();
  ~LocalSocket() override;

  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;

  // Opens socket(AF_UNIX, SOCK_STREAM, 0) and remembers `path`. -1 when open or failed.
  [[nodiscard]] int create(const char* path);
  // create(path), then a connect that waits at most `timeoutMs` for room in the
  // listener's queue (below 0: without limit). 0 or -1 (also for a path too long).
  [[nodiscard]] int connect(const char* path, int timeoutMs = -1);

  // Waits up to `timeoutMs` for room (kWaitFailed when the wait does not succeed), then
  // one send call that takes what fits without blocking; below 0, one blocking send.
  // `flags` is not used; a peer that has gone gives -1, never a signal.
  [[nodiscard]] int send(const void* data, int length, int flags, int timeoutMs) override;
  // One recv with flags 0 after waiting up to `timeoutMs`; a failed wait gives -1.
  [[nodiscard]] int recv(void* buffer, int size, int flags, int timeoutMs) override;
  int getType() override { return kLocal; }

  // 0 when the socket has a path, -1 otherwise; `out` (may be null) is not filled.
  [[nodiscard]] int getAddr(LocalSocketAddr* out);
  // Closes the descriptor when open (its result, else 0) and frees the address.
  [[nodiscard]] int close();
  // Waits up to `ms` for input: 1 ready, 0 timeout, -1 failure or error condition.
  [[nodiscard]] int doWait(int ms);

  int getFd() const { return fd; }

 private:
  // Waits up to `ms` for `events`: 1 ready, 0 timeout, -1 failure or error condition.
  [[nodiscard]] int waitFor(int ms, short events);

  int fd;
  pollfd pollRecord;  // the entry of the timed waits, with a copy of fd
  LocalSocketAddr* address;
};
