#include "dkdaemons/DKSocketJob.h"

#include "dkdaemons/DKAction.h"
#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKRequestLine.h"
#include "dkdaemons/DKSocketPool.h"
#include "dkdaemons/DomainKeysVerifier.h"
#include "framework/LogClient.h"
#include "framework/PropertyTable.h"

DKSocketJob::DKSocketJob(LogClient* log, DKProperties* properties, DKSocketPool* pool,
                         DomainKeysVerifier* engine)
    : SocketJob(log, properties, pool), engine(engine) {}

DKSocketJob::~DKSocketJob() { delete engine; }

void DKSocketJob::execute(InetSocket* connection) {
  const int timeoutMs = DKRequestLine::timeoutOf(properties);
  char line[DKRequestLine::LINE_SIZE];
  char* path = DKRequestLine::receive(connection, log, "VERI", line, timeoutMs);
  if (path == nullptr) return;

  unsigned action = DK_ACTION_ERROR;
  unsigned result = 0;
  engine->setMailfile(path);
  const char* word = "ERROR: ";
  if (engine->verifyMessage(action, result) == 0) {
    log->logInfo("Verification completed.");
    // A header that cannot be put in front of the file is logged by the engine and
    // changes nothing in the answer.
    if (PropertyTable::startsWithLetter(*properties, DKProperties::ADD_AUTH_HEADER, 'y')) {
      (void)engine->appendAuthHeader(result);
    }
    // A result about a file that is no longer under the path is not given.
    if (engine->verdictHolds()) word = dkAnswerWord(action);
  }
  DKRequestLine::answer(connection, log, word, engine->getErrorMessage(), timeoutMs);
  engine->reset();
}
