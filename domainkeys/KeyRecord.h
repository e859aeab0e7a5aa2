// A DomainKeys public key record (the TXT data at SELECTOR._domainkey.DOMAIN): k=, p=, g=, t=.
// Owns the decoded public key.
#pragma once

#include "domainkeys/KeyCache.h"
#include "domainkeys/domainkeys.h"

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace zuv::dk {

class KeyRecord {
 public:
  KeyRecord() = default;
  ~KeyRecord();
  KeyRecord(const KeyRecord&) = delete;
  KeyRecord& operator=(const KeyRecord&) = delete;

  // Parses the record text; DK_STAT_OK, DK_STAT_REVOKED for an empty p=, DK_STAT_BADKEY for a
  // record or key that cannot be used (another k=, no p=, bad Base64, not an RSA key). The key
  // is decoded through `cache` when one is given.
  [[nodiscard]] DK_STAT parse(std::string_view text, KeyCache* cache = nullptr);

  // True when the g= granularity lets `localPart` use the key ("*" matches any run).
  bool allows(std::string_view localPart) const;

  EVP_PKEY* key() const { return key_; }
  bool testing() const { return testing_; }
  bool hasGranularity() const { return !granularity_.empty(); }

 private:
  EVP_PKEY* key_ = nullptr;
  std::string granularity_;
  bool testing_ = false;
};

// Glob match where "*" stands for any run of characters (also none).
bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace zuv::dk
