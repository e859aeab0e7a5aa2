// Decoded private keys by the exact bytes of their PEM text, shared by all threads of a
// library handle. Decoding a PEM key costs about as much as a signature; a changed text is a
// different entry, so a new key takes effect at once. Returned keys are owned by the caller.
#pragma once

#include <openssl/evp.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::dk {

class PrivateKeyCache {
 public:
  static constexpr size_t kEntries = 4;

  PrivateKeyCache() = default;
  ~PrivateKeyCache();
  PrivateKeyCache(const PrivateKeyCache&) = delete;
  PrivateKeyCache& operator=(const PrivateKeyCache&) = delete;

  // The RSA private key of `pem` (an unencrypted PEM text; no pass phrase is ever asked for),
  // with a reference the caller frees with EVP_PKEY_free; none when it cannot be read.
  EVP_PKEY* get(std::string_view pem);

 private:
  struct Entry {
    std::string pem;
    EVP_PKEY* key;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // most recently used last
};

// Decodes an unencrypted PEM RSA private key without caching; none when it cannot be read.
EVP_PKEY* decodePrivateKey(std::string_view pem);

}  // namespace zuv::dk
