// Edit of the mail server's SMTP filters file that lets clients of the chosen local
// networks relay: a call of a generated method after every "event onEhlo" line and the
// method itself at the end of the file.
#pragma once

#include <string>

#include "setup/ops/zuv_help.h"

// Rows of a fresh relayNetworks() list given by `selection` (ascending, `count` entries)
// become the method's networks. Asks the server for the filters file, rewrites it in
// place and gives it to user "zuvane". Returns 0 (also when count is 0), or 1.
int writeRelayScript(const int* selection, int count);

// The method's condition text for the given rows of `networks` (written from the last
// selected row to the first). Returns "" when a row is outside the list.
std::string relayCondition(const RelayNetwork* networks, int networkCount, const int* selection,
                           int count);

// Copies the filters file `path` with the generated call after every "event onEhlo" line
// and the method holding `condition` at the end, in place, then gives it to "zuvane".
// Returns 0, or 1 when a file cannot be opened or the change of owner fails.
int rewriteFiltersFile(const char* path, const std::string& condition);
