// The verification engine: for one request it checks the message file's signature, asks
// for the domain's policy when it does not verify, classifies the outcome, maps it to the
// configured action and can put an "Authentication-Results:" header in front of the file.
// One engine per worker thread; the library handle is shared by the whole process.
#pragma once

#include "domainkeys/domainkeys.h"

class LogClient;
class DKProperties;

// The outcome of one verification.
enum DKResult : unsigned {
  DK_RESULT_PASS = 0,
  DK_RESULT_FAIL = 1,
  DK_RESULT_SOFTFAIL = 2,
  DK_RESULT_NEUTRAL = 3,
  DK_RESULT_TEMPERROR = 4,
  DK_RESULT_PERMERROR = 5,
};

class DomainKeysVerifier {
 public:
  DomainKeysVerifier(LogClient* log, DKProperties* properties, const char* mailfile);
  ~DomainKeysVerifier();
  DomainKeysVerifier(const DomainKeysVerifier&) = delete;
  DomainKeysVerifier& operator=(const DomainKeysVerifier&) = delete;

  // Creates the process-wide library handle, releasing an earlier one first. 0 when a
  // handle was created, -1 when none was, 1 when the library reported a failure.
  static int init();
  // Releases the process-wide library handle when there is one.
  static void cleanup();
  // The process-wide library handle, or null.
  static DK_LIB* getDKLib();

  // The message file of the current request; the text is not copied.
  void setMailfile(const char* path);
  // Verifies the message file. 0 when a result was reached (`action` and `result` set);
  // -1 with action ERROR and the result text set when the file could not be checked.
  int verifyMessage(unsigned& action, unsigned& result);
  // The configured action of `result` into `action`; -1 (action unchanged) when the
  // result has no action key.
  int getAction(unsigned result, unsigned& action);
  // Puts the result header in front of the message file; 0, or -1 with the reason logged
  // and the file unchanged. Never changes the result text.
  int appendAuthHeader(unsigned result);
  // The result text of the last verification: constant, never to be freed; null after reset.
  const char* getErrorMessage() const;
  // Frees the per-message library context and clears the result text.
  DK_STAT reset();

  // Logs "<mailfile> text" at error level; a `status` other than -1 logs its library text.
  void logError(const char* text, int status);
  // Logs "<mailfile> text" at info level.
  void logInfo(const char* text);

  // The word of a result ("pass" ... "permerror"), "permerror" for an unknown value.
  static const char* resultWord(unsigned result);

 private:
  unsigned classify(DK_STAT status);

  static DK_LIB* dklib;

  const char* errorMessage;
  DK* dk;
  LogClient* log;
  DKProperties* properties;
  const char* mailfile;
};
