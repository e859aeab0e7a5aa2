#include "domainkeys/Digest.h"

namespace zuv::dk {
namespace {

// One finished digest context kept by each thread for its next digest: making a context anew
// costs OpenSSL more than hashing a typical message.
struct SpareContext {
  ~SpareContext() { EVP_MD_CTX_free(ctx); }
  EVP_MD_CTX* ctx = nullptr;
};
thread_local SpareContext spare;

}  // namespace

Digest::Digest(const EVP_MD* md) {
  if (spare.ctx != nullptr) {
    ctx_ = spare.ctx;
    spare.ctx = nullptr;
  } else {
    ctx_ = EVP_MD_CTX_new();
  }
  ok_ = ctx_ != nullptr && md != nullptr && EVP_DigestInit_ex(ctx_, md, nullptr) == 1;
}

Digest::~Digest() {
  if (ctx_ != nullptr && spare.ctx == nullptr) {
    // EVP_DigestInit_ex starts the next digest afresh on a used context.
    spare.ctx = ctx_;
  } else {
    EVP_MD_CTX_free(ctx_);
  }
}

void Digest::releaseSpare() {
  EVP_MD_CTX_free(spare.ctx);
  spare.ctx = nullptr;
}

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
