/*
 * Keys are found, defaulted and checked through the table's null-ended parallel arrays, whose
 * positions are the ids the store uses. The static checks and readers only read values already in
 * the store.
 */
#include "framework/PropertyTable.h"

#include <strings.h>

#include "framework/ConfigProperties.h"
#include "framework/Utils.h"

int PropertyTable::find(const char* name, unsigned& id) const {
  if (name == nullptr) return -1;
  // The scan stops at the first null name. A name given twice always resolves to its earlier
  // position.
  for (unsigned i = 0; names[i] != nullptr; ++i) {
    if (strcasecmp(names[i], name) == 0) {
      id = i;
      return 0;
    }
  }
  return -1;
}

void PropertyTable::storeDefaults(ConfigProperties& store) const {
  for (unsigned i = 0; names[i] != nullptr; ++i) {
    const char* text = defaults[i];
    // An empty default counts as none, so the key gets no value rather than a copy of "".
    bool given = text != nullptr && text[0] != '\0';
    store.addProperty(i, given ? ConfigProperties::copyText(text) : nullptr);
  }
}

bool PropertyTable::passes(ConfigProperties& store, const Check& check) {
  const char* value = store.getProperty(check.id);
  if (value == nullptr) return false;
  switch (check.kind) {
    case Check::kAddress:
      return Utils::isValidAddress(value) == 0;
    case Check::kNumber:
      // Failure is signalled by Utils::kInvalidNumber, not by -1.
      return Utils::isNumberInInterval(value, check.range.low, check.range.high) !=
             Utils::kInvalidNumber;
    case Check::kChoice:
      return Utils::isValidChoice(value, const_cast<const char**>(check.choices)) == 0;
    case Check::kNotEmpty:
      return value[0] != '\0';
  }
  return false;
}

int PropertyTable::runChecks(ConfigProperties& store, std::span<const Check> checks) {
  for (const Check& check : checks) {
    if (!passes(store, check)) return -1;
  }
  return 0;
}

bool PropertyTable::startsWithLetter(ConfigProperties& store, unsigned id, char letter) {
  const char* value = store.getProperty(id);
  // OR with 0x20 lowers an ASCII capital, so 'Y' (0x59) becomes 'y' (0x79). `letter` must
  // therefore be lower case.
  return value != nullptr && (value[0] | 0x20) == letter;
}

const char* PropertyTable::valueOf(ConfigProperties& store, const char* name) {
  unsigned id = 0;
  // The store resolves the name, not this table.
  if (store.getAttrId(name, id) != 0) return nullptr;
  return store.getProperty(id);
}

unsigned PropertyTable::numberOf(ConfigProperties& store, const char* name, Range range) {
  return Utils::isNumberInInterval(valueOf(store, name), range.low, range.high);
}
