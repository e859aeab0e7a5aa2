// Edit of the mail server's SMTP filters file that lets clients of the chosen local
// networks relay: a call of a generated method after every "event onEhlo" line and the
// method itself at the end of the file.
#pragma once

#include <string>

#include "setup/ops/zuv_help.h"

// Rows of a fresh relayNetworks() list given by `selection` (ascending, `count` entries)
// become the method's networks. Asks the server for the filters file and replaces it
// (rewriteFiltersFile) when it lies inside the server's folder, OsPaths::baseDir.
// Returns 0 (also when count is 0), or 1.
[[nodiscard]] int writeRelayScript(const int* selection, int count);

// The method's condition text for the given rows of `networks` (written from the last
// selected row to the first). Returns "" when a row is outside the list.
std::string relayCondition(const RelayNetwork* networks, int networkCount, const int* selection,
                           int count);

// Replaces the filters file `path` by a copy with the generated call after every
// "event onEhlo" line and the method holding `condition` at the end, with the owner,
// group and permission bits of the file read. Returns 0, or 1 when the user "zuvane"
// does not exist, the file does not lie inside `serverFolder` (ScratchFile: no "..", no
// link among its folders below that one, no second name), is not a regular file (a link,
// a FIFO, a directory), does not belong to "zuvane" already, or cannot be read, or the
// copy cannot be written whole; then the file is left as it was, owner and mode too (the
// reason, naming the path, goes to the system log).
[[nodiscard]] int rewriteFiltersFile(const char* path, const std::string& condition,
                                     const std::string& serverFolder);
