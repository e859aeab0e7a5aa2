// The calling thread's RSA contexts, ready for one SHA-1 PKCS#1 operation after another: a
// signing context on the thread's own copy of a private key, a verifying one on a public key.
// Made once per thread and key, so a request pays neither OpenSSL's context set-up nor the lock
// of a private key that threads share; the thread owns them and frees them when it ends.
#pragma once

#include "domainkeys/KeyCache.h"

#include <openssl/evp.h>

#include <string>
#include <string_view>
#include <vector>

namespace zuv::dk {

class ThreadRsaContexts {
 public:
  static constexpr size_t kEntries = 4;  // per thread and kind; the oldest gives way

  // A signing context for the private key of the PEM text `pem` (decoded through `keys`, then
  // copied for this thread), or none when the text is no usable key. Owned by the thread.
  [[nodiscard]] static EVP_PKEY_CTX* signer(std::string_view pem, KeyCache& keys, const EVP_MD* md);
  // A verifying context for `key` (a key of a KeyCache, which keeps its identity while the
  // thread holds a reference), or none when OpenSSL cannot make one. Owned by the thread.
  [[nodiscard]] static EVP_PKEY_CTX* verifier(EVP_PKEY* key, const EVP_MD* md);
  // Drops the context `ctx` of this thread after a failed operation, so that the next request
  // starts from a fresh one.
  static void discard(EVP_PKEY_CTX* ctx);
  // Frees every context of the calling thread now rather than when the thread ends.
  static void releaseCurrent();
  // How many contexts, signing and verifying, the calling thread holds.
  static size_t heldByCurrentThread();

  ThreadRsaContexts() = default;
  ~ThreadRsaContexts();
  ThreadRsaContexts(const ThreadRsaContexts&) = delete;
  ThreadRsaContexts& operator=(const ThreadRsaContexts&) = delete;

 private:
  struct Entry {
    std::string text;  // the PEM text of a signing entry; empty for verifying entries
    EVP_PKEY* key;     // the thread's reference: its own copy, or the cache's key
    EVP_PKEY_CTX* ctx;
  };
  static ThreadRsaContexts& current();
  [[nodiscard]] static EVP_PKEY_CTX* prepare(EVP_PKEY* key, bool signing, const EVP_MD* md);
  static void release(Entry& entry);
  void keep(std::vector<Entry>& list, Entry entry);

  std::vector<Entry> signers_;    // most recently used last
  std::vector<Entry> verifiers_;  // most recently used last
};

}  // namespace zuv::dk
