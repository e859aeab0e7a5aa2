// Decoded keys by the exact bytes of their text (a PEM private key, or the Base64 of a DER
// public key), shared by all threads of a library handle. Decoding costs OpenSSL 3 about as
// much as a signature; a changed text is another entry, so a new key takes effect at once.
// Returned keys carry a reference that the caller frees with EVP_PKEY_free.
#pragma once

#include <openssl/evp.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::dk {

class KeyCache {
 public:
  using Decoder = EVP_PKEY* (*)(std::string_view text);
  static constexpr size_t kEntries = 8;

  explicit KeyCache(Decoder decode) : decode_(decode) {}
  ~KeyCache();
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // The key of `text`, decoded once and then taken from the cache; none when it cannot be
  // decoded (failures are not kept).
  [[nodiscard]] EVP_PKEY* get(std::string_view text);

 private:
  struct Entry {
    std::string text;
    EVP_PKEY* key;
  };
  Decoder decode_;
  std::mutex mutex_;
  std::vector<Entry> entries_;  // most recently used last
};

// An unencrypted PEM RSA private key (no pass phrase is ever asked for); none when unreadable.
[[nodiscard]] EVP_PKEY* decodePrivateKey(std::string_view pem);

// The RSA public key (512 to 8192 bits) of the Base64 text of a DER SubjectPublicKeyInfo or a
// bare PKCS#1 RSAPublicKey, blanks allowed inside; none when it is anything else.
[[nodiscard]] EVP_PKEY* decodePublicKey(std::string_view base64);

}  // namespace zuv::dk
