#include "dkdaemons/DKEngine.h"

#include <cerrno>
#include <cstring>

#include "framework/LogClient.h"
#include "framework/MessageFile.h"

DK_LIB* DKEngine::dklib = nullptr;

DKEngine::DKEngine(LogClient* log, const char* mailfile)
    : dk(nullptr), log(log), mailfile(mailfile), errorMessage(nullptr) {}

DKEngine::~DKEngine() {
  reset();
  // An engine ends with the worker thread that owns it, before that thread is counted out:
  // what the thread keeps for the library goes now, while the library is still there.
  dk_thread_release();
}

int DKEngine::init() {
  cleanup();
  DK_STAT status = DK_STAT_OK;
  dklib = dk_init(&status);
  if (status != DK_STAT_OK) return 1;
  return dklib != nullptr ? 0 : -1;
}

void DKEngine::cleanup() {
  if (dklib != nullptr) {
    (void)dk_shutdown(dklib);  // DK_STAT_OK for a handle that exists
    dklib = nullptr;
  }
}

DK_LIB* DKEngine::getDKLib() { return dklib; }

void DKEngine::setMailfile(const char* path) { mailfile = path; }

const char* DKEngine::getErrorMessage() const { return errorMessage; }

DK_STAT DKEngine::reset() {
  DK_STAT status = DK_STAT_OK;
  if (dk != nullptr) {
    status = dk_free(dk, 1);
    dk = nullptr;
  }
  messageRead = ReplacementFile::Identity();
  messageGone = false;
  messageBusy = false;
  errorMessage = nullptr;
  return status;
}

void DKEngine::logError(const char* text, int status) {
  if (status != -1) text = DK_STAT_to_string(static_cast<DK_STAT>(status));
  log->logError("<%s> %s", mailfile != nullptr ? mailfile : "", text);
}

void DKEngine::logInfo(const char* text) {
  log->logInfo("<%s> %s", mailfile != nullptr ? mailfile : "", text);
}

FILE* DKEngine::openMessage() {
  messageRead = ReplacementFile::Identity();
  messageGone = false;
  messageBusy = false;
  // Only a regular file, never through a link, and read no further than it was long.
  return mailfile != nullptr ? MessageFile::open(mailfile, &messageRead) : nullptr;
}

int DKEngine::fail(const char* text) {
  errorMessage = text;
  logError(text, -1);
  return -1;
}

const char* DKEngine::placeHeader(DKMessageFile::Header kind, const char* header, size_t length) {
  DKMessageFile::Step step = DKMessageFile::prependHeader(mailfile, messageRead, header, length,
                                                          DKMessageFile::COPY_PIECE_SIZE);
  const int cause = errno;
  if (step == DKMessageFile::CHANGED) noteMessageGone();
  if (step == DKMessageFile::BUSY) {
    logError("Message file is being replaced by another request", -1);
    messageBusy = true;
  }
  const char* failure = DKMessageFile::failureText(kind, step);
  if (failure == nullptr) return nullptr;
  // A step that the system refused is logged with the system's reason (an unwritable folder,
  // a full disk); the answer keeps the failure's own text.
  if (step != DKMessageFile::CHANGED && step != DKMessageFile::BUSY && cause != 0) {
    char reason[128];
    log->logError("<%s> %s (%s)", mailfile != nullptr ? mailfile : "", failure,
                  strerror_r(cause, reason, sizeof reason));
  } else {
    logError(failure, -1);
  }
  return failure;
}

void DKEngine::noteMessageGone() {
  logError("Message file changed since it was read", -1);
  messageGone = true;
}
