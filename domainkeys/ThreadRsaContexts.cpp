#include "domainkeys/ThreadRsaContexts.h"

#include <openssl/rsa.h>

#include <memory>

namespace zuv::dk {
namespace {

// Moves entry `i` of `list` to the end (most recently used).
template <typename T>
void touch(std::vector<T>& list, size_t i) {
  if (i + 1 == list.size()) return;
  T hit = std::move(list[i]);
  list.erase(list.begin() + static_cast<long>(i));
  list.push_back(std::move(hit));
}

// The calling thread's contexts, on the heap: threads that never sign or verify pay nothing
// for them.
thread_local std::unique_ptr<ThreadRsaContexts> threadContexts;

}  // namespace

ThreadRsaContexts::~ThreadRsaContexts() {
  for (Entry& e : signers_) release(e);
  for (Entry& e : verifiers_) release(e);
}

ThreadRsaContexts& ThreadRsaContexts::current() {
  if (!threadContexts) threadContexts = std::make_unique<ThreadRsaContexts>();
  return *threadContexts;
}

void ThreadRsaContexts::releaseCurrent() { threadContexts.reset(); }

size_t ThreadRsaContexts::heldByCurrentThread() {
  return threadContexts ? threadContexts->signers_.size() + threadContexts->verifiers_.size() : 0;
}

void ThreadRsaContexts::release(Entry& entry) {
  EVP_PKEY_CTX_free(entry.ctx);
  EVP_PKEY_free(entry.key);
  entry.ctx = nullptr;
  entry.key = nullptr;
}

EVP_PKEY_CTX* ThreadRsaContexts::prepare(EVP_PKEY* key, bool signing, const EVP_MD* md) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (ctx == nullptr) return nullptr;
  bool ok = (signing ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_verify_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
  if (!ok) {
    EVP_PKEY_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

void ThreadRsaContexts::keep(std::vector<Entry>& list, Entry entry) {
  if (list.size() >= kEntries) {
    release(list.front());
    list.erase(list.begin());
  }
  list.push_back(std::move(entry));
}

EVP_PKEY_CTX* ThreadRsaContexts::signer(std::string_view pem, KeyCache& keys, const EVP_MD* md) {
  ThreadRsaContexts& self = current();
  for (size_t i = 0; i < self.signers_.size(); ++i) {
    if (self.signers_[i].text == pem) {
      touch(self.signers_, i);
      return self.signers_.back().ctx;
    }
  }
  EVP_PKEY* shared = keys.get(pem);
  if (shared == nullptr) return nullptr;
  // The thread's own copy: OpenSSL guards the blinding of a private key that several threads
  // use with a lock, and the copy's blinding belongs to this thread alone.
  EVP_PKEY* own = EVP_PKEY_dup(shared);
  EVP_PKEY_free(shared);
  if (own == nullptr) return nullptr;
  EVP_PKEY_CTX* ctx = prepare(own, true, md);
  if (ctx == nullptr) {
    EVP_PKEY_free(own);
    return nullptr;
  }
  self.keep(self.signers_, Entry{std::string(pem), own, ctx});
  return ctx;
}

EVP_PKEY_CTX* ThreadRsaContexts::verifier(EVP_PKEY* key, const EVP_MD* md) {
  if (key == nullptr) return nullptr;
  ThreadRsaContexts& self = current();
  for (size_t i = 0; i < self.verifiers_.size(); ++i) {
    if (self.verifiers_[i].key == key) {
      touch(self.verifiers_, i);
      return self.verifiers_.back().ctx;
    }
  }
  EVP_PKEY_CTX* ctx = prepare(key, false, md);
  if (ctx == nullptr) return nullptr;
  // The reference keeps the key, and so the identity this entry is found by, alive.
  EVP_PKEY_up_ref(key);
  self.keep(self.verifiers_, Entry{std::string(), key, ctx});
  return ctx;
}

void ThreadRsaContexts::discard(EVP_PKEY_CTX* ctx) {
  ThreadRsaContexts& self = current();
  for (std::vector<Entry>* list : {&self.signers_, &self.verifiers_}) {
    for (size_t i = 0; i < list->size(); ++i) {
      if ((*list)[i].ctx == ctx) {
        release((*list)[i]);
        list->erase(list->begin() + static_cast<long>(i));
        return;
      }
    }
  }
}

}  // namespace zuv::dk
