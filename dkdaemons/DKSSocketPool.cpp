#include "dkdaemons/DKSSocketPool.h"

#include <memory>

#include "dkdaemons/DKRequestLine.h"
#include "dkdaemons/DKSProperties.h"
#include "dkdaemons/DKSSocketJob.h"
#include "dkdaemons/DomainKeysSigner.h"

DKSSocketPool::DKSSocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log,
                             DKSProperties* properties)
    : SocketPool(maxWorkers, listenSocket, log), properties(properties) {}

SocketJob* DKSSocketPool::createJob() {
  // The job owns the engine once it exists; until then the engine is released here.
  std::unique_ptr<DomainKeysSigner> engine(new DomainKeysSigner(log, properties));
  SocketJob* job = new DKSSocketJob(log, properties, this, engine.get());
  engine.release();
  return job;
}

int DKSSocketPool::queueLimitMs() { return DKRequestLine::timeoutOf(properties); }
