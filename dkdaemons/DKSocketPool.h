// The accepting pool of the verifying daemon: each worker it starts gets a new job with
// its own verification engine. The properties are not owned.
#pragma once

#include "framework/SocketPool.h"

class DKProperties;

class DKSocketPool : public SocketPool {
 public:
  DKSocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log, DKProperties* properties);

  // A new job with a new engine; the job owns the engine, the caller starts the job.
  SocketJob* createJob() override;
  // A connection waits for a worker no longer than the daemon waits for its request: the
  // rwTimeout in milliseconds.
  int queueLimitMs() override;

 private:
  DKProperties* properties;
};
