#include "dkdaemons/DKSSocketPool.h"

#include "dkdaemons/DKSProperties.h"
#include "dkdaemons/DKSSocketJob.h"
#include "dkdaemons/DomainKeysSigner.h"

DKSSocketPool::DKSSocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log,
                             DKSProperties* properties)
    : SocketPool(maxWorkers, listenSocket, log), properties(properties) {}

SocketJob* DKSSocketPool::createJob() {
  DomainKeysSigner* engine = new DomainKeysSigner(log, properties);
  return new DKSSocketJob(log, properties, this, engine);
}
