// SHA-1 running digest of the canonicalized message; owns its OpenSSL digest context.
#pragma once

#include <openssl/evp.h>

#include <cstddef>

namespace zuv::dk {

class Digest {
 public:
  static constexpr size_t kSize = 20;

  // Starts a digest with `md` (SHA-1, fetched once by the library); `ok()` tells if it worked.
  explicit Digest(const EVP_MD* md);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  // Adds bytes; ignored after a failure (which `ok()` then reports).
  void update(const void* data, size_t len);
  // Completes the digest into out[kSize]; false on failure. No update afterwards.
  [[nodiscard]] bool finish(unsigned char* out);

  // Frees the context that the calling thread keeps for its next digest.
  static void releaseSpare();

 private:
  EVP_MD_CTX* ctx_ = nullptr;
  bool ok_ = false;
};

}  // namespace zuv::dk
