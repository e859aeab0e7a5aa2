/*
 * Decodes PEM RSA private keys and keeps up to kEntries of them in a list ordered from least to
 * most recently used, keyed by the exact PEM bytes. get searches under the mutex and moves a hit
 * to the end. On a miss it decodes without the lock, then checks again under the lock, so a racing
 * decode ends in one entry. Every returned key carries an extra reference for the caller, and the
 * cache keeps its own until eviction or destruction.
 */
#include "domainkeys/PrivateKeyCache.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

namespace zuv::dk {
namespace {

// Refuses to supply a pass phrase, so an encrypted key fails instead of prompting.
int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

EVP_PKEY* decodePrivateKey(std::string_view pem) {
  // BIO_new_mem_buf takes the length as an int, so a text longer than INT_MAX is refused rather
  // than truncated.
  if (pem.empty() || pem.size() > INT_MAX) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr);
  BIO_free(bio);
  if (key != nullptr && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

PrivateKeyCache::~PrivateKeyCache() {
  for (Entry& e : entries_) EVP_PKEY_free(e.key);
}

EVP_PKEY* PrivateKeyCache::get(std::string_view pem) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].pem == pem) {
        EVP_PKEY* key = entries_[i].key;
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
  EVP_PKEY* key = decodePrivateKey(pem);
  if (key == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : entries_) {
    if (e.pem == pem) {
      EVP_PKEY_up_ref(e.key);
      EVP_PKEY_free(key);
      return e.key;
    }
  }
  // When the list is full, the front entry is the least recently used; freeing its key drops only
  // the cache's reference, so a caller still holding that key keeps it.
  if (entries_.size() >= kEntries) {
    EVP_PKEY_free(entries_.front().key);
    entries_.erase(entries_.begin());
  }
  EVP_PKEY_up_ref(key);
  entries_.push_back(Entry{std::string(pem), key});
  return key;
}

}  // namespace zuv::dk
