#include "framework/SocketJob.h"

#include "framework/InetSocket.h"
#include "framework/SocketPool.h"

SocketJob::SocketJob(LogClient* log, ConfigProperties* properties, SocketPool* pool)
    : log(log), properties(properties), pool(pool) {}

int SocketJob::run() {
  for (;;) {
    InetSocket* connection = pool->getSocket();
    if (connection == nullptr) break;
    // Requests name files on this host's disk: only the host itself may ask.
    if (pool->checkPeer(connection) == 0) {
      execute(connection);
      // The peer may close first; a second request is never read or answered: what
      // arrives is discarded and the result is not examined.
      char grace[kGraceBytes];
      (void)connection->recv(grace, kGraceBytes, 0, kGraceTimeoutMs);
    }
    delete connection;
  }
  pool->stopWorker();
  return 0;
}
