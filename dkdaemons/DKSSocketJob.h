// The worker job of the signing daemon: reads one request line and serves SIGN with its
// own signing engine, which it owns and deletes with itself.
#pragma once

#include "framework/SocketJob.h"

class DKSProperties;
class DKSSocketPool;
class DomainKeysSigner;

class DKSSocketJob : public SocketJob {
 public:
  // Takes ownership of `engine`; the other three are not owned.
  DKSSocketJob(LogClient* log, DKSProperties* properties, DKSSocketPool* pool,
               DomainKeysSigner* engine);
  ~DKSSocketJob() override;

  // Serves the one request of `connection`; does not close it.
  void execute(InetSocket* connection) override;

 private:
  DomainKeysSigner* engine;
};
