/*
 * Reads a key record's tags into a public key, its g= pattern and its t=y test flag, and matches
 * local parts against that pattern.
 */
#include "domainkeys/KeyRecord.h"

#include "domainkeys/TagList.h"

#include <optional>

namespace zuv::dk {

KeyRecord::~KeyRecord() { EVP_PKEY_free(key_); }

DK_STAT KeyRecord::parse(std::string_view text, KeyCache* cache) {
  // A failed parse must leave nothing of an earlier record.
  EVP_PKEY_free(key_);
  key_ = nullptr;
  granularity_.clear();
  testing_ = false;
  std::optional<TagList> tags = TagList::parse(text);
  if (!tags) return DK_STAT_BADKEY;
  if (auto k = tags->find("k"); k && *k != "rsa") return DK_STAT_BADKEY;
  auto p = tags->find("p");
  if (!p) return DK_STAT_BADKEY;
  // An empty p= means the key was revoked.
  if (p->empty()) return DK_STAT_REVOKED;
  if (auto g = tags->find("g")) granularity_ = std::string(*g);
  if (auto t = tags->find("t")) testing_ = *t == "y";
  key_ = cache != nullptr ? cache->get(*p) : decodePublicKey(*p);
  return key_ != nullptr ? DK_STAT_OK : DK_STAT_BADKEY;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // On a mismatch after a `*`, the star takes one more byte of text and matching restarts: "a*c"
  // against "abc" fails at 'b', retries from t=2 and matches.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool KeyRecord::allows(std::string_view localPart) const {
  // No g= (or an empty one) allows every local part.
  return granularity_.empty() || wildcardMatch(granularity_, localPart);
}

}  // namespace zuv::dk
