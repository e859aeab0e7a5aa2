// A small ext4 file system of a test's own, mounted at a folder of its private mount
// namespace: the image lies under /tmp and its loop device goes away with the mount.
// Unlike tmpfs, ext4 gives the inode number of a freed file to the next file made, as the
// disk of a mail spool does; tests of a file swapped under a path need that.
#pragma once

#include <string>

namespace zuv::test {

class Ext4Disk {
 public:
  // Mounts a fresh file system of `megabytes` MiB at `folder` (made when missing).
  explicit Ext4Disk(const std::string& folder, unsigned megabytes = 8);
  // Unmounts it and removes the image.
  ~Ext4Disk();
  Ext4Disk(const Ext4Disk&) = delete;
  Ext4Disk& operator=(const Ext4Disk&) = delete;

  // Empty when the file system is mounted, else the reason.
  const std::string& error() const { return failure; }

 private:
  std::string folder;
  std::string scratch;  // the image and the device nodes
  std::string failure;
  bool mounted = false;
};

}  // namespace zuv::test
