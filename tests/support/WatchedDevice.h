// A device node of a test's own (a null device, under /tmp of its private namespaces)
// that tells whether anything has opened it: for a path that someone else may point at a
// device, which a root process must never open through.
#pragma once

#include <string>

namespace zuv::test {

class WatchedDevice {
 public:
  // Makes the device node at `path` (replacing what is there) and starts watching it.
  explicit WatchedDevice(const std::string& path);
  // Stops watching and removes the node.
  ~WatchedDevice();
  WatchedDevice(const WatchedDevice&) = delete;
  WatchedDevice& operator=(const WatchedDevice&) = delete;

  // Empty when the node is made and watched, else the reason.
  const std::string& error() const { return failure; }
  // True once something has opened the node since it was made.
  bool opened();

 private:
  std::string path;
  std::string failure;
  int watch = -1;
  bool seen = false;
};

}  // namespace zuv::test
