#include "domainkeys/KeyRecord.h"

#include "domainkeys/Base64.h"
#include "domainkeys/TagList.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <optional>

namespace zuv::dk {

KeyRecord::~KeyRecord() { EVP_PKEY_free(key_); }

DK_STAT KeyRecord::parse(std::string_view text) {
  EVP_PKEY_free(key_);
  key_ = nullptr;
  std::optional<TagList> tags = TagList::parse(text);
  if (!tags) return DK_STAT_BADKEY;
  if (auto k = tags->find("k"); k && *k != "rsa") return DK_STAT_BADKEY;
  auto p = tags->find("p");
  if (!p) return DK_STAT_BADKEY;
  if (p->empty()) return DK_STAT_REVOKED;
  if (auto g = tags->find("g")) granularity_ = std::string(*g);
  if (auto t = tags->find("t")) testing_ = *t == "y";
  std::optional<std::string> der = base64Decode(*p);
  if (!der || der->empty()) return DK_STAT_BADKEY;
  const auto* in = reinterpret_cast<const unsigned char*>(der->data());
  // The record holds a SubjectPublicKeyInfo; a bare PKCS#1 RSAPublicKey is accepted as well.
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &in, static_cast<long>(der->size()));
  if (key == nullptr) {
    in = reinterpret_cast<const unsigned char*>(der->data());
    key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &in, static_cast<long>(der->size()));
  }
  if (key == nullptr) return DK_STAT_BADKEY;
  int bits = EVP_PKEY_get_bits(key);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || bits < 512 || bits > 8192) {
    EVP_PKEY_free(key);
    return DK_STAT_BADKEY;
  }
  key_ = key;
  return DK_STAT_OK;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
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
  return granularity_.empty() || wildcardMatch(granularity_, localPart);
}

}  // namespace zuv::dk
