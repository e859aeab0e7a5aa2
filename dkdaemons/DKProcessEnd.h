// How the DomainKeys daemons end their process after the start-up sequence returned.
#pragma once

// Returns `status` for main() when every thread of the daemon has ended. When a worker
// is still serving a request after the shut-down wait, ends the process at once with
// `status` instead: the exit handlers (the cryptography library's clean-up among them)
// would otherwise release what that worker is still using.
int endProcess(int status);
