// The answer code that the DomainKeys engines hand to their jobs; the job turns it into
// the answer word of the request line.
#pragma once

enum DKAction : unsigned {
  DK_ACTION_PASS = 0,
  DK_ACTION_MATCH = 1,
  DK_ACTION_DISCARD = 2,
  DK_ACTION_ERROR = 3,
};

// The answer word (with its colon and blank) for an action; "ERROR: " for any value
// outside the four.
const char* dkAnswerWord(unsigned action);
