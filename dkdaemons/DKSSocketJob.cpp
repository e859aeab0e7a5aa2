/*
 * Serves one SIGN request per connection. It reads the message path, has the engine create a
 * signature and then sign the message, and answers PASS or ERROR with the engine's result text. It
 * then resets the engine for the next request.
 */
#include "dkdaemons/DKSSocketJob.h"

#include "dkdaemons/DKAction.h"
#include "dkdaemons/DKRequestLine.h"
#include "dkdaemons/DKSProperties.h"
#include "dkdaemons/DKSSocketPool.h"
#include "dkdaemons/DomainKeysSigner.h"
#include "framework/LogClient.h"

namespace {
const unsigned kSignatureSize = 4096;
}

DKSSocketJob::DKSSocketJob(LogClient* log, DKSProperties* properties, DKSSocketPool* pool,
                           DomainKeysSigner* engine)
    : SocketJob(log, properties, pool), engine(engine) {}

DKSSocketJob::~DKSSocketJob() { delete engine; }

void DKSSocketJob::execute(InetSocket* connection) {
  const int timeoutMs = DKRequestLine::timeoutOf(properties);
  char line[DKRequestLine::LINE_SIZE];
  char* path = DKRequestLine::receive(connection, log, "SIGN", line, timeoutMs);
  if (path == nullptr) return;

  // Starts as an error, so every early return from the engine answers ERROR; only a DK_ACTION_PASS
  // set by the engine answers PASS.
  unsigned status = DK_ACTION_ERROR;
  unsigned char signature[kSignatureSize];
  signature[0] = '\0';
  engine->setMailfile(path);
  // Signing uses the signature created first, so it runs only when creation returned 0.
  if (engine->createSignature(status, signature, sizeof signature) == 0 &&
      engine->signMessage(status, signature) == 0) {
    log->logInfo("Signing message completed.");
  }
  DKRequestLine::answer(connection, log,
                        status == DK_ACTION_PASS ? "PASS: " : "ERROR: ", engine->getErrorMessage(),
                        timeoutMs);
  // Reset comes after the answer, because reset clears the result text that the answer sends.
  engine->reset();
}
