// The IPv4 addresses of this host (loopback and the addresses of its interfaces),
// cached and read again when an address is not found, at most once per second.
// Thread-safe.
#pragma once

#include <netinet/in.h>

#include <mutex>
#include <set>
#include <shared_mutex>

class LocalAddressSet {
 public:
  // Minimum time between two reloads of the interface list, in milliseconds.
  static constexpr int kReloadIntervalMs = 1000;

  LocalAddressSet();

  // True when `address` (network byte order) is loopback or an address of this host.
  bool contains(in_addr address);

 private:
  // Reads the interface addresses again (with `mutex` held exclusively).
  void reload();

  std::shared_mutex mutex;
  std::set<in_addr_t> addresses;
  long long lastReloadMs;
};
