#include "dkdaemons/DKSocketPool.h"

#include <memory>

#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKRequestLine.h"
#include "dkdaemons/DKSocketJob.h"
#include "dkdaemons/DomainKeysVerifier.h"

DKSocketPool::DKSocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log,
                           DKProperties* properties)
    : SocketPool(maxWorkers, listenSocket, log), properties(properties) {}

SocketJob* DKSocketPool::createJob() {
  // The job owns the engine once it exists; until then the engine is released here.
  std::unique_ptr<DomainKeysVerifier> engine(new DomainKeysVerifier(log, properties, nullptr));
  SocketJob* job = new DKSocketJob(log, properties, this, engine.get());
  engine.release();
  return job;
}

int DKSocketPool::queueLimitMs() { return DKRequestLine::timeoutOf(properties); }
