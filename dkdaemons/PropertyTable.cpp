/*
 * Looks up names, loads defaults and checks values against tables in which the position in a
 * null-ended name array is the property id, so `names`, `defaults` and each Check id must line up
 * index for index.
 */
#include "dkdaemons/PropertyTable.h"

#include <cstring>
#include <strings.h>

#include "framework/Utils.h"

namespace dkprops {

int findAttribute(const char* const* names, const char* name, unsigned& id) {
  if (name == nullptr) return -1;
  for (unsigned i = 0; names[i] != nullptr; ++i) {
    if (strcasecmp(names[i], name) == 0) {
      id = i;
      return 0;
    }
  }
  return -1;
}

int storeDefaults(ConfigProperties& store, const char* const* names, const char* const* defaults) {
  for (unsigned i = 0; names[i] != nullptr; ++i) {
    // An empty default stores null, so every check of that id then fails in passes.
    store.addProperty(i, defaults[i][0] != '\0' ? ConfigProperties::copyText(defaults[i]) : nullptr);
  }
  return 0;
}

// A missing value fails every check kind.
[[nodiscard]] static bool passes(ConfigProperties& store, const Check& check) {
  const char* value = store.getProperty(check.id);
  if (value == nullptr) return false;
  switch (check.kind) {
    case Check::Address:
      return Utils::isValidAddress(value) == 0;
    case Check::Number:
      return Utils::isNumberInInterval(value, check.low, check.high) != Utils::kInvalidNumber;
    case Check::Choice:
      return Utils::isValidChoice(value, const_cast<const char**>(check.choices)) == 0;
    case Check::NotEmpty:
      return value[0] != '\0';
  }
  return false;
}

int runChecks(ConfigProperties& store, const Check* checks, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (!passes(store, checks[i])) return -1;
  }
  return 0;
}

bool startsWithLetter(ConfigProperties& store, unsigned id, char letter) {
  const char* value = store.getProperty(id);
  // OR-ing 0x20 folds an ASCII capital to lower case, so 'S' (0x53) becomes 's' (0x73); `letter`
  // must be given in lower case.
  return value != nullptr && (value[0] | 0x20) == letter;
}

}  // namespace dkprops
