// For tests and fuzzing only (daemons never use it): lets a test answer the library's DNS
// queries itself, with a raw DNS answer message, instead of the system resolver.
#pragma once

#include "domainkeys/domainkeys.h"

namespace zuv::dk {

// Answers a query for `name` and `type` into answer[anslen] like res_nquery: the answer length,
// or -1 with *herr set to HOST_NOT_FOUND, NO_DATA, TRY_AGAIN or NO_RECOVERY.
using DnsQueryHook = int (*)(void* arg, const char* name, int type, unsigned char* answer,
                             int anslen, int* herr);

// Installs the hook (none: back to the system resolver) on a handle before any context of it
// is made. Not for use while contexts of the handle are in use.
void setDnsQueryHookForTesting(DK_LIB* lib, DnsQueryHook hook, void* arg);

}  // namespace zuv::dk
