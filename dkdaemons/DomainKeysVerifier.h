// The verification engine: for one request it checks the message file's signature, asks
// for the domain's policy when it does not verify, classifies the outcome, maps it to the
// configured action and can put an "Authentication-Results:" header in front of the file.
// One engine per worker thread; the library handle is shared by the whole process.
#pragma once

#include "dkdaemons/DKEngine.h"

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

class DomainKeysVerifier : public DKEngine {
 public:
  DomainKeysVerifier(LogClient* log, DKProperties* properties, const char* mailfile);

  // Verifies the message file. 0 when a result was reached (`action` and `result` set);
  // -1 with action ERROR and the result text set when the file could not be checked.
  [[nodiscard]] int verifyMessage(unsigned& action, unsigned& result);
  // The configured action of `result` into `action`; -1 (action unchanged) when the
  // result has no action key.
  [[nodiscard]] int getAction(unsigned result, unsigned& action);
  // Puts the result header in front of the message file; 0, or -1 with the reason logged
  // and the file unchanged (also when the header would take the header block past what
  // the library reads, dk_headroom). Never changes the result text.
  [[nodiscard]] int appendAuthHeader(unsigned result);
  // Whether the result may be answered: true when the result header was put in front of
  // the file verified, or when the path still names that file. Otherwise the result is
  // about a file that is gone: the result text becomes "Unable to open message file"
  // (logged) and the answer is to be ERROR. So it is, with the header's failure text, when
  // the header was not placed because another request is replacing the file.
  [[nodiscard]] bool verdictHolds();

  // The word of a result ("pass" ... "permerror"), "permerror" for an unknown value.
  static const char* resultWord(unsigned result);

 private:
  unsigned classify(DK_STAT status);

  DKProperties* properties;
  bool headerPlaced = false;  // appendAuthHeader replaced the file verified
};
