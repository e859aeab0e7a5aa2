// The accepting pool of the signing daemon: each worker it starts gets a new job with
// its own signing engine. The properties are not owned.
#pragma once

#include "framework/SocketPool.h"

class DKSProperties;

class DKSSocketPool : public SocketPool {
 public:
  DKSSocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log,
                DKSProperties* properties);

  // A new job with a new engine; the job owns the engine, the caller starts the job.
  SocketJob* createJob() override;
  // A connection waits for a worker no longer than the daemon waits for its request: the
  // rwTimeout in milliseconds.
  int queueLimitMs() override;

 private:
  DKSProperties* properties;
};
