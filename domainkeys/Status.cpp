// The constant texts of the statuses; callers pass them on to the mail server unchanged.
#include "domainkeys/domainkeys.h"

const char* DK_STAT_to_string(DK_STAT st) {
  // The texts are in the order of the DK_STAT values, 0 to 10, so a status indexes its own text; a
  // new status needs its text added at the same position.
  static const char* const kTexts[] = {
      "DK_STAT_OK: Function completed successfully",
      "DK_STAT_BADSIG: Signature was available but failed to verify against domain specified key",
      "DK_STAT_NOSIG: No signature available in message",
      "DK_STAT_NOKEY: No public key available (permanent failure)",
      "DK_STAT_BADKEY: Unusable key, public if verifying, private if signing.",
      "DK_STAT_CANTVRFY: Cannot get domain key to verify signature (temporary failure)",
      "DK_STAT_SYNTAX: Message is not valid syntax. Signature could not be created/checked",
      "DK_STAT_NORESOURCE: Could not get critical resource (temporary failure)",
      "DK_STAT_ARGS: Arguments are not usable.",
      "DK_STAT_REVOKED: Key has been revoked.",
      "DK_STAT_INTERNAL: cannot call this routine in this context.  Internal error.",
  };
  int i = static_cast<int>(st);
  // A value outside the enum, such as 11 or -1 cast from a stray int, gets the fixed unknown text
  // instead of reading past the table.
  if (i < 0 || i >= static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]))) {
    return "DK_STAT_UNKNOWN: Unknown status.";
  }
  return kTexts[i];
}
