// The process-wide library handle behind DK_LIB: what every context shares read-only (the
// SHA-1 method) and the decoded-key cache, which guards itself.
#pragma once

#include "domainkeys/DnsQueryHook.h"
#include "domainkeys/PrivateKeyCache.h"
#include "domainkeys/domainkeys.h"

#include <openssl/evp.h>

struct DK_LIB {
  DK_LIB() = default;
  ~DK_LIB() { EVP_MD_free(sha1); }
  DK_LIB(const DK_LIB&) = delete;
  DK_LIB& operator=(const DK_LIB&) = delete;

  EVP_MD* sha1 = nullptr;
  zuv::dk::PrivateKeyCache keys;
  zuv::dk::DnsQueryHook dnsHook = nullptr;  // tests only
  void* dnsHookArg = nullptr;
};
