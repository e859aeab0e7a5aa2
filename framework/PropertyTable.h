// The key table of a daemon's configuration, written once for every daemon: key names in
// id order with their defaults, the lookup of a name, the storing of the defaults, the
// value checks and the readers of a stored value. The name and default arrays are static
// arrays of the daemon's properties class; the store owns every value.
#pragma once

#include <span>

class ConfigProperties;

class PropertyTable {
 public:
  // A closed range of whole numbers that a configuration value must lie in.
  struct Range {
    unsigned low;
    unsigned high;
  };
  // The ranges that the daemons share: a TCP port, a socket time-out (rwTimeout, in the
  // unit of its daemon), the number of worker threads and the log level.
  static constexpr Range kPortRange{1, 65535};
  static constexpr Range kTimeoutRange{1, 65535};
  static constexpr Range kThreadRange{1, 128};
  static constexpr Range kLogLevelRange{0, 2};

  // One check of a configuration value; a key that has no value fails every check.
  struct Check {
    enum Kind { kAddress, kNumber, kChoice, kNotEmpty };

    Kind kind;
    unsigned id;
    Range range;                 // kNumber only
    const char* const* choices;  // kChoice only, ended by a null entry

    // A dotted IPv4 address.
    static constexpr Check address(unsigned id) { return {kAddress, id, {0, 0}, nullptr}; }
    // A whole decimal number within `range`.
    static constexpr Check number(unsigned id, Range range) {
      return {kNumber, id, range, nullptr};
    }
    // One of `choices`, without regard to case.
    static constexpr Check choice(unsigned id, const char* const* choices) {
      return {kChoice, id, {0, 0}, choices};
    }
    // Any text but the empty one.
    static constexpr Check notEmpty(unsigned id) { return {kNotEmpty, id, {0, 0}, nullptr}; }
  };

  // `names`: the keys in id order (the id of a key is its position), ended by a null
  // entry; `defaults`: parallel to it, "" (or null) where a key has no default. Kept as
  // pointers, not copied.
  constexpr PropertyTable(const char* const* names, const char* const* defaults)
      : names(names), defaults(defaults) {}

  // 0 and the id of the first key named `name` without regard to case, or -1 with `id`
  // unchanged (also for a null name).
  [[nodiscard]] int find(const char* name, unsigned& id) const;
  // Gives every key of the table its default in `store`: a copy of the text, or no value
  // where it has none.
  void storeDefaults(ConfigProperties& store) const;

  // True when the value of `check.id` in `store` passes `check`.
  [[nodiscard]] static bool passes(ConfigProperties& store, const Check& check);
  // Runs `checks` in order: 0 when all pass, -1 at the first that fails (the rest are not
  // looked at).
  [[nodiscard]] static int runChecks(ConfigProperties& store, std::span<const Check> checks);

  // True when the value of `id` begins with `letter` (lower case) without regard to case;
  // false when the key has no value. A choice is acted on by one such letter.
  [[nodiscard]] static bool startsWithLetter(ConfigProperties& store, unsigned id, char letter);
  // The value of the key `name` (looked up like a file's key), or null when it has none
  // or the store has no such key. The text stays owned by the store.
  [[nodiscard]] static const char* valueOf(ConfigProperties& store, const char* name);
  // The value of the key `name` as a whole number within `range`, or
  // Utils::kInvalidNumber when it has none or is no such number.
  [[nodiscard]] static unsigned numberOf(ConfigProperties& store, const char* name, Range range);

 private:
  const char* const* names;
  const char* const* defaults;
};
