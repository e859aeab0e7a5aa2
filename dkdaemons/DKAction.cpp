/*
 * Turns an engine's action code into its reply word; any unknown code answers with the error word.
 */
#include "dkdaemons/DKAction.h"

const char* dkAnswerWord(unsigned action) {
  switch (action) {
    case DK_ACTION_PASS:
      return "PASS: ";
    case DK_ACTION_MATCH:
      return "MATCH: ";
    case DK_ACTION_DISCARD:
      return "DISCARD: ";
    default:
      return "ERROR: ";
  }
}
