// The accepting pool of zuvmilter: creates one MilterSocketJob per worker thread.
// The properties are handed to every job and are not owned.
#pragma once

#include "framework/SocketPool.h"

class InetSocket;
class LogClient;
class MilterProperties;

class MilterSocketPool : public SocketPool {
 public:
  MilterSocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log,
                   MilterProperties* properties)
      : SocketPool(maxWorkers, listenSocket, log), properties(properties) {}

  // A new, unstarted MilterSocketJob bound to this pool.
  SocketJob* createJob() override;
  // A connection waits for a worker no longer than the bridge waits for its request (the
  // rwTimeout, in seconds).
  int queueLimitMs() override;
  // The pool's busy answer, percent-encoded as every answer of the bridge but PONG.
  const char* busyAnswer() override;

 private:
  MilterProperties* properties;
};
