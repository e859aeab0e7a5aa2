// The C-style calls of domainkeys.h: argument checks, then the context or library does the
// work. No exception leaves a call: a failed allocation is DK_STAT_NORESOURCE.
#include "domainkeys/Digest.h"
#include "domainkeys/DkContext.h"
#include "domainkeys/DkLibrary.h"
#include "domainkeys/DnsQueryHook.h"
#include "domainkeys/DnsTxtResolver.h"
#include "domainkeys/ThreadRsaContexts.h"
#include "domainkeys/domainkeys.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <new>

namespace {

void setStatus(DK_STAT* st, DK_STAT value) {
  if (st != nullptr) *st = value;
}

// Shared by dk_sign and dk_verify: each failure path sets the status and returns null, so the
// caller never receives a context that could not start.
[[nodiscard]] DK* newContext(DK_LIB* dklib, DK_STAT* st, bool signing,
                             zuv::dk::Canonicalization canon) {
  if (dklib == nullptr) {
    setStatus(st, DK_STAT_ARGS);
    return nullptr;
  }
  DK* dk = new (std::nothrow) DK(dklib, signing, canon);
  // ready() covers failures inside the constructor, such as a digest that did not start; such a
  // half-made context is deleted here.
  if (dk == nullptr || !dk->ready()) {
    delete dk;
    setStatus(st, DK_STAT_NORESOURCE);
    return nullptr;
  }
  setStatus(st, DK_STAT_OK);
  return dk;
}

}  // namespace

namespace zuv::dk {

void setDnsQueryHookForTesting(DK_LIB* lib, DnsQueryHook hook, void* arg) {
  if (lib == nullptr) return;
  lib->dnsHook = hook;
  lib->dnsHookArg = arg;
}

}  // namespace zuv::dk

DK_LIB* dk_init(DK_STAT* st) {
  DK_LIB* lib = new (std::nothrow) DK_LIB();
  if (lib == nullptr) {
    setStatus(st, DK_STAT_NORESOURCE);
    return nullptr;
  }
  // The SHA-1 method is fetched once per library and handed to every context's digest and key
  // operation.
  lib->sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (lib->sha1 == nullptr) {
    delete lib;
    setStatus(st, DK_STAT_INTERNAL);
    return nullptr;
  }
  setStatus(st, DK_STAT_OK);
  return lib;
}

DK_STAT dk_shutdown(DK_LIB* dklib) {
  if (dklib == nullptr) return DK_STAT_ARGS;
  delete dklib;
  return DK_STAT_OK;
}

DK* dk_sign(DK_LIB* dklib, DK_STAT* st, int canon) {
  if (canon != DK_CANON_SIMPLE && canon != DK_CANON_NOFWS) {
    setStatus(st, DK_STAT_ARGS);
    return nullptr;
  }
  // Only the two canonicalization constants get past the check, and the cast keeps their value.
  return newContext(dklib, st, true, static_cast<zuv::dk::Canonicalization>(canon));
}

DK* dk_verify(DK_LIB* dklib, DK_STAT* st) {
  // Simple is only a start value: once the signature header is parsed, its own canonicalization
  // replaces it.
  return newContext(dklib, st, false, zuv::dk::Canonicalization::Simple);
}

DK_STAT dk_setopts(DK* dk, int opts) {
  if (dk == nullptr) return DK_STAT_ARGS;
  return dk->setOptions(opts);
}

DK_STAT dk_message(DK* dk, const unsigned char* ptr, size_t len) {
  if (dk == nullptr) return DK_STAT_ARGS;
  // The context allocates while it collects headers and hashes; running out of memory becomes a
  // status, since no exception may cross this C interface.
  try {
    return dk->message(ptr, len);
  } catch (const std::bad_alloc&) {
    return DK_STAT_NORESOURCE;
  }
}

DK_STAT dk_end(DK* dk, DK_FLAGS* flags) {
  if (dk == nullptr) return DK_STAT_ARGS;
  try {
    return dk->end(flags);
  } catch (const std::bad_alloc&) {
    return DK_STAT_NORESOURCE;
  }
}

DK_STAT dk_getsig(DK* dk, void* pem, unsigned char* buf, size_t len) {
  if (dk == nullptr) return DK_STAT_ARGS;
  try {
    return dk->signature(static_cast<const char*>(pem), buf, len);
  } catch (const std::bad_alloc&) {
    return DK_STAT_NORESOURCE;
  }
}

int dk_headers(DK* dk, char* buf) {
  if (dk == nullptr) return 0;
  // Called with a null buffer, this copies nothing and only returns the length including the
  // terminator, so the caller can size a buffer first.
  return dk->headerList(buf);
}

size_t dk_headroom(DK* dk) { return dk == nullptr ? 0 : dk->headroom(); }

char* dk_from(DK* dk) { return dk == nullptr ? nullptr : dk->from(); }

char* dk_address(DK* dk) {
  // "N" has the same form a context gives when no header supplied a sending address.
  static char none[] = "N";
  return dk == nullptr ? none : dk->address();
}

int dk_policy(DK* dk) {
  if (dk == nullptr) return 0;
  try {
    return dk->policy();
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

DK_STAT dk_free(DK* dk, int clearErrors) {
  // The thread's crypto error queue is cleared first, so this also happens when dk is null.
  if (clearErrors) ERR_clear_error();
  if (dk == nullptr) return DK_STAT_ARGS;
  delete dk;
  return DK_STAT_OK;
}

void dk_thread_release(void) {
  // Left to the thread's own end, these would be freed after the thread has been counted
  // out, at a time when the process may already be running the crypto library's clean-up.
  zuv::dk::ThreadRsaContexts::releaseCurrent();
  // Each call frees what the calling thread keeps for its next use, so it must run on the thread
  // that is ending.
  zuv::dk::Digest::releaseSpare();
  zuv::dk::DnsTxtResolver::releaseThread();
  OPENSSL_thread_stop();
}
