#include "dkdaemons/DKSocketPool.h"

#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKSocketJob.h"
#include "dkdaemons/DomainKeysVerifier.h"

DKSocketPool::DKSocketPool(int maxWorkers, InetSocket* listenSocket, LogClient* log,
                           DKProperties* properties)
    : SocketPool(maxWorkers, listenSocket, log), properties(properties) {}

SocketJob* DKSocketPool::createJob() {
  DomainKeysVerifier* engine = new DomainKeysVerifier(log, properties, nullptr);
  return new DKSocketJob(log, properties, this, engine);
}
