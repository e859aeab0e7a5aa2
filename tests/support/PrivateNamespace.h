// Moves the calling (still single-threaded) test process into private mount, network and
// UTS namespaces, so tests may bind-mount files, bring up interfaces and set host names
// without touching the host. Call it first thing in main(), before any thread starts.
#pragma once

#include <string>
#include <vector>

namespace zuv::test {

struct NamespaceOptions {
  bool network = true;  // private network namespace with loopback up
  bool uts = true;      // private host and domain name
};

// Returns an empty string on success, or the reason it failed (not root, no unshare).
std::string enterPrivateNamespaces(const NamespaceOptions& options = {});

// True once enterPrivateNamespaces has given this process a network namespace of its
// own, so its network settings (/proc/sys/net) are the test's to change.
bool inPrivateNetwork();

// Bind-mounts `source` over `target` inside the private mount namespace.
// Returns an empty string on success, or the reason.
std::string bindMount(const std::string& source, const std::string& target);

// Mounts a fresh tmpfs (mount options `options`) over /tmp inside the private mount
// namespace. A checkout or build that lies under /tmp stays reachable at its path: the
// top directory under /tmp of the working directory, of the running program and of each
// of `keep` is bind-mounted back into the new /tmp. Returns an empty string or the reason.
std::string mountPrivateTmp(const char* options = "mode=1777",
                            const std::vector<std::string>& keep = {});

}  // namespace zuv::test
