#include "framework/LocalAddressSet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <chrono>

namespace {

long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool isLoopback(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

}  // namespace

LocalAddressSet::LocalAddressSet() : lastReloadMs(0) {
  std::unique_lock<std::shared_mutex> lock(mutex);
  reload();
}

bool LocalAddressSet::contains(in_addr address) {
  if (isLoopback(address)) return true;
  {
    std::shared_lock<std::shared_mutex> lock(mutex);
    if (addresses.count(address.s_addr) != 0) return true;
  }
  // Not known: the interfaces may have changed since the last look. Reading them is
  // rate-limited so that a stream of foreign peers cannot make every accept pay for it.
  std::unique_lock<std::shared_mutex> lock(mutex);
  if (addresses.count(address.s_addr) != 0) return true;
  if (nowMs() - lastReloadMs < kReloadIntervalMs) return false;
  reload();
  return addresses.count(address.s_addr) != 0;
}

void LocalAddressSet::reload() {
  lastReloadMs = nowMs();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  std::set<in_addr_t> found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    found.insert(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  addresses.swap(found);
}
