// Table-driven helpers shared by the two DomainKeys properties classes: name lookup,
// defaults and the value checks. The tables are static arrays owned by the callers.
#pragma once

#include "framework/ConfigProperties.h"

namespace dkprops {

// One check of a configuration value, in the order the properties class runs them.
struct Check {
  enum Kind { Address, Number, Choice, NotEmpty } kind;
  unsigned id;
  unsigned low;                 // Number only
  unsigned high;                // Number only
  const char* const* choices;   // Choice only, ended by a null entry
};

// Finds `name` in the null-ended `names` without regard to case; 0 and the position in
// `id`, or -1 with `id` unchanged.
[[nodiscard]] int findAttribute(const char* const* names, const char* name, unsigned& id);

// Stores a copy of every default of `defaults` (parallel to `names`) in `store`; an
// empty default stores no value. Returns 0.
[[nodiscard]] int storeDefaults(ConfigProperties& store, const char* const* names,
                                const char* const* defaults);

// Runs `checks` in order against `store`; 0 when all pass, -1 at the first failure.
[[nodiscard]] int runChecks(ConfigProperties& store, const Check* checks, unsigned count);

// True when the value of `id` begins with `letter` (lower case) without regard to case.
bool startsWithLetter(ConfigProperties& store, unsigned id, char letter);

}  // namespace dkprops
