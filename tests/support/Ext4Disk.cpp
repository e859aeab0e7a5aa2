#include "support/Ext4Disk.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/CommandRunner.h"
#include "support/TestFiles.h"

namespace zuv::test {
namespace {

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes a device node at `node` for the device whose "major:minor" the kernel gives in
// the file `sysDev`; the test's own /dev may lack it.
bool makeNode(const std::string& sysDev, mode_t type, const std::string& node) {
  unsigned major = 0;
  unsigned minor = 0;
  if (std::sscanf(readFile(sysDev).c_str(), "%u:%u", &major, &minor) != 2) return false;
  ::unlink(node.c_str());
  return ::mknod(node.c_str(), type | 0600, makedev(major, minor)) == 0;
}

// Attaches `image` to a free loop device, which lets go of it when its last user does:
// `device`, held open by the caller until the mount has become one, or the mount. The
// device node's path, or empty with `error` set.
std::string attachLoop(const std::string& scratch, const std::string& image, int& device,
                       std::string& error) {
  const std::string control = scratch + "/loop-control";
  if (!makeNode("/sys/class/misc/loop-control/dev", S_IFCHR, control)) {
    error = failed("loop-control node");
    return "";
  }
  int controlFd = ::open(control.c_str(), O_RDWR | O_CLOEXEC);
  int imageFd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  std::string node;
  // Another process may take the free device first: then the next one is asked for.
  for (int attempt = 0; attempt < 20 && controlFd >= 0 && imageFd >= 0 && node.empty(); ++attempt) {
    int number = ::ioctl(controlFd, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string name = "loop" + std::to_string(number);
    const std::string candidate = scratch + "/" + name;
    if (!makeNode("/sys/class/block/" + name + "/dev", S_IFBLK, candidate)) continue;
    int loopFd = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
    if (loopFd < 0) continue;
    loop_config config{};
    config.fd = static_cast<unsigned>(imageFd);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loopFd, LOOP_CONFIGURE, &config) == 0) {
      node = candidate;
      device = loopFd;
    } else {
      ::close(loopFd);
    }
  }
  if (node.empty()) error = failed("no loop device");
  if (controlFd >= 0) ::close(controlFd);
  if (imageFd >= 0) ::close(imageFd);
  return node;
}

}  // namespace

Ext4Disk::Ext4Disk(const std::string& folder, unsigned megabytes) : folder(folder) {
  char pattern[] = "/tmp/zuvext4.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    failure = failed("mkdtemp");
    return;
  }
  scratch = pattern;
  const std::string image = scratch + "/disk.img";
  int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(megabytes) << 20) == 0;
  if (fd >= 0) ::close(fd);
  if (!sized) {
    failure = failed("image");
    return;
  }
  CommandResult made = runCommand({"mkfs.ext4", "-q", "-F", "-E", "nodiscard", image});
  if (made.exitStatus != 0) {
    failure = "mkfs.ext4: " + made.err;
    return;
  }
  int device = -1;
  const std::string node = attachLoop(scratch, image, device, failure);
  if (node.empty()) return;
  ::mkdir(folder.c_str(), 0755);
  mounted = ::mount(node.c_str(), folder.c_str(), "ext4", 0, nullptr) == 0;
  if (!mounted) failure = failed("mount ext4 on " + folder);
  ::close(device);
}

Ext4Disk::~Ext4Disk() {
  if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
  if (scratch.empty()) return;
  for (const std::string& name : namesIn(scratch)) ::unlink((scratch + "/" + name).c_str());
  ::rmdir(scratch.c_str());
}

}  // namespace zuv::test
