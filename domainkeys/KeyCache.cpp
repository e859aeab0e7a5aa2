/*
 * Turns key text into OpenSSL keys, RSA only, and keeps the last eight decoded keys behind a
 * mutex. A lookup that hits moves its entry to the back, so the front is always the least recently
 * used and is the one evicted; a miss decodes without holding the lock and then checks again
 * before storing.
 */
#include "domainkeys/KeyCache.h"

#include "domainkeys/Base64.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <optional>

namespace zuv::dk {
namespace {

// Refuses to supply a pass phrase, so an encrypted key fails instead of prompting.
int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

EVP_PKEY* decodePrivateKey(std::string_view pem) {
  if (pem.empty() || pem.size() > INT_MAX) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr);
  BIO_free(bio);
  // A readable PEM key of another algorithm counts as unreadable.
  if (key != nullptr && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

EVP_PKEY* decodePublicKey(std::string_view base64) {
  std::optional<std::string> der = base64Decode(base64);
  if (!der || der->empty() || der->size() > INT_MAX) return nullptr;
  const auto* in = reinterpret_cast<const unsigned char*>(der->data());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &in, static_cast<long>(der->size()));
  // The d2i calls may move `in` past the bytes they read, so it is set back to the start before
  // the bare PKCS#1 form is tried.
  if (key == nullptr) {
    in = reinterpret_cast<const unsigned char*>(der->data());
    key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &in, static_cast<long>(der->size()));
  }
  if (key == nullptr) return nullptr;
  int bits = EVP_PKEY_get_bits(key);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || bits < 512 || bits > 8192) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

KeyCache::~KeyCache() {
  for (Entry& e : entries_) EVP_PKEY_free(e.key);
}

EVP_PKEY* KeyCache::get(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].text == text) {
        EVP_PKEY* key = entries_[i].key;
        // The cache keeps its own reference; the caller gets a new one.
        EVP_PKEY_up_ref(key);
        if (i + 1 != entries_.size()) {
          Entry hit = std::move(entries_[i]);
          entries_.erase(entries_.begin() + static_cast<long>(i));
          entries_.push_back(std::move(hit));
        }
        return key;
      }
    }
  }
  // Decode outside the lock; two threads may decode the same new key once each.
  EVP_PKEY* key = decode_(text);
  if (key == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have stored the same text while this one decoded; its key wins and this
  // copy is freed, so each text has one entry.
  for (Entry& e : entries_) {
    if (e.text == text) {
      EVP_PKEY_up_ref(e.key);
      EVP_PKEY_free(key);
      return e.key;
    }
  }
  // At eight entries, the front one is dropped and the cache's reference to it is released.
  if (entries_.size() >= kEntries) {
    EVP_PKEY_free(entries_.front().key);
    entries_.erase(entries_.begin());
  }
  // Two references: one stays with the entry, one goes to the caller.
  EVP_PKEY_up_ref(key);
  entries_.push_back(Entry{std::string(text), key});
  return key;
}

}  // namespace zuv::dk
