// One worker thread of a pool: takes queued connections and serves one request on
// each through the daemon's execute(), then closes it; a peer that the pool does not
// serve (SocketPool::checkPeer) is closed unanswered. Created by the pool's createJob,
// started detached, deleted by its own thread when it ends.
#pragma once

#include "framework/PeerOwner.h"
#include "framework/Thread.h"

class ConfigProperties;
class InetSocket;
class LogClient;
class SocketPool;

class SocketJob : public Thread {
 public:
  // Grace read after the answer: at most this many bytes, for at most this long.
  static constexpr int kGraceBytes = 4;
  static constexpr int kGraceTimeoutMs = 200;

  // None of the three is owned.
  SocketJob(LogClient* log, ConfigProperties* properties, SocketPool* pool);

  // The worker loop.
  [[nodiscard]] int run() override;
  // Serves the one request of `connection` (which the caller closes afterwards).
  virtual void execute(InetSocket* connection) = 0;

 protected:
  LogClient* log;
  ConfigProperties* properties;
  SocketPool* pool;

 private:
  PeerOwner peerOwner;  // this worker's lookups of the peers' accounts
};
