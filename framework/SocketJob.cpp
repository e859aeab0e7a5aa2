#include "framework/SocketJob.h"

#include <new>

#include "framework/InetSocket.h"
#include "framework/LogClient.h"
#include "framework/SocketPool.h"

SocketJob::SocketJob(LogClient* log, ConfigProperties* properties, SocketPool* pool)
    : log(log), properties(properties), pool(pool) {}

int SocketJob::run() {
  for (;;) {
    InetSocket* connection = pool->getSocket();
    if (connection == nullptr) break;
    // Requests name files on this host's disk: only the host itself may ask, and on it
    // only root and the daemon's own account.
    if (pool->checkPeer(connection, peerOwner) == 0) {
      try {
        execute(connection);
      } catch (const std::bad_alloc&) {
        // No memory for this request: it ends unanswered, the worker and the daemon go on.
        log->logError("Out of memory while serving a request: the connection is closed");
      }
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
