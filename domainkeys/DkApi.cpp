// First cut of the calls: every context call reports DK_STAT_INTERNAL until the engine lands.
#include "domainkeys/domainkeys.h"

struct DK_LIB { int unused; };
struct DK { int unused; };

DK_LIB* dk_init(DK_STAT* st) { if (st) *st = DK_STAT_OK; return new DK_LIB{}; }
DK_STAT dk_shutdown(DK_LIB* dklib) { delete dklib; return DK_STAT_OK; }
DK* dk_sign(DK_LIB*, DK_STAT* st, int) { if (st) *st = DK_STAT_INTERNAL; return nullptr; }
DK* dk_verify(DK_LIB*, DK_STAT* st) { if (st) *st = DK_STAT_INTERNAL; return nullptr; }
DK_STAT dk_setopts(DK*, int) { return DK_STAT_INTERNAL; }
DK_STAT dk_message(DK*, const unsigned char*, size_t) { return DK_STAT_INTERNAL; }
DK_STAT dk_end(DK*, DK_FLAGS*) { return DK_STAT_INTERNAL; }
DK_STAT dk_getsig(DK*, void*, unsigned char*, size_t) { return DK_STAT_INTERNAL; }
int dk_headers(DK*, char*) { return 0; }
char* dk_from(DK*) { return nullptr; }
char* dk_address(DK*) { static char none[] = "N"; return none; }
int dk_policy(DK*) { return 0; }
DK_STAT dk_free(DK* dk, int) { delete dk; return DK_STAT_OK; }
const char* DK_STAT_to_string(DK_STAT) { return "DK_STAT_INTERNAL: cannot call this routine in this context.  Internal error."; }
