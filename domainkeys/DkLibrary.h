// The process-wide library handle behind DK_LIB: what every context shares read-only (the
// SHA-1 method) and the caches of decoded private and public keys, which guard themselves.
#pragma once

#include "domainkeys/DnsQueryHook.h"
#include "domainkeys/KeyCache.h"
#include "domainkeys/domainkeys.h"

#include <openssl/evp.h>

struct DK_LIB {
  DK_LIB() = default;
  ~DK_LIB() { EVP_MD_free(sha1); }
  DK_LIB(const DK_LIB&) = delete;
  DK_LIB& operator=(const DK_LIB&) = delete;

  EVP_MD* sha1 = nullptr;
  zuv::dk::KeyCache privateKeys{zuv::dk::decodePrivateKey};
  zuv::dk::KeyCache publicKeys{zuv::dk::decodePublicKey};
  zuv::dk::DnsQueryHook dnsHook = nullptr;  // tests only
  void* dnsHookArg = nullptr;
};
