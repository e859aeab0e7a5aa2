#include "domainkeys/Digest.h"

namespace zuv::dk {

Digest::Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ != nullptr && md != nullptr && EVP_DigestInit_ex(ctx_, md, nullptr) == 1;
}

Digest::~Digest() { EVP_MD_CTX_free(ctx_); }

void Digest::update(const void* data, size_t len) {
  if (!ok_ || len == 0) return;
  if (EVP_DigestUpdate(ctx_, data, len) != 1) ok_ = false;
}

bool Digest::finish(unsigned char* out) {
  if (!ok_) return false;
  unsigned int len = 0;
  ok_ = EVP_DigestFinal_ex(ctx_, out, &len) == 1 && len == kSize;
  return ok_;
}

}  // namespace zuv::dk
