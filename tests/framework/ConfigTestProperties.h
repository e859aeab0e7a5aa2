// A small properties class for the configuration reader's tests: a few keys with
// defaults, names matched without regard to case.
#pragma once

#include <strings.h>

#include <string>

#include "framework/ConfigProperties.h"

class ConfigTestProperties : public ConfigProperties {
 public:
  enum Key : unsigned { kPort, kHost, kSize, kFlag, kA, kB, kX, kCount };
  static constexpr const char* kNames[kCount] = {"port", "host", "size", "flag", "a", "b", "x"};

  ConfigTestProperties(const char* path, LogClient* log, bool defaultsFail = false)
      : ConfigProperties(path, log), defaultsFail(defaultsFail) {}

  int getAttrId(const char* name, unsigned& id) override {
    for (unsigned i = 0; i < kCount; ++i) {
      if (strcasecmp(name, kNames[i]) == 0) {
        id = i;
        return 0;
      }
    }
    return 1;
  }

  int setDefaults() override {
    if (defaultsFail) return 1;
    addProperty(kPort, copyText("1"));
    addProperty(kHost, copyText("default"));
    return 0;
  }

  // The stored value as text, "<none>" for an entry without value, "<absent>".
  std::string show(unsigned id) {
    auto found = values.find(id);
    if (found == values.end()) return "<absent>";
    if (found->second == nullptr) return "<none>";
    return found->second;
  }

  size_t entryCount() const { return values.size(); }

 private:
  bool defaultsFail;
};
