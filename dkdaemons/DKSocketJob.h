// The worker job of the verifying daemon: reads one request line and serves VERI with its
// own verification engine, which it owns and deletes with itself.
#pragma once

#include "framework/SocketJob.h"

class DKProperties;
class DKSocketPool;
class DomainKeysVerifier;

class DKSocketJob : public SocketJob {
 public:
  // Takes ownership of `engine`; the other three are not owned.
  DKSocketJob(LogClient* log, DKProperties* properties, DKSocketPool* pool,
              DomainKeysVerifier* engine);
  ~DKSocketJob() override;

  // Serves the one request of `connection`; does not close it.
  void execute(InetSocket* connection) override;

 private:
  DomainKeysVerifier* engine;
};
