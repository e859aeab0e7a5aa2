// Shared steps of the tests of the wizard's server-side operations: a logged-in
// connection to the stand-in, a scripted peer on a real socket pair, a system log of the
// test's own, an interrupt key pressed while an operation waits, and the things that may
// be planted where the wizard writes a file as root.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "setup/ops/AdminClient.h"
#include "setup/ops/ServerControl.h"
#include "setup/ops/zuv_help.h"
#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"
#include "support/WizardWorld.h"

namespace setuptest {

// Sets the admin password (starting the stand-in) and logs in over its interface.
inline void startAndLogin(const char* password = "s3cret-admin") {
  ASSERT_EQ(initOsPaths(), 0);
  cliConnectDelaySeconds = 0;
  ASSERT_EQ(setAdminPassword(password), 0);
  ASSERT_EQ(cliLogin(), 0);
  zuv::test::clearStandInCommands();
}

// A connected socket pair: the client side becomes cliSocket, the test plays the server
// on the other end with replies written in advance.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      cliSocket = fds[0];
      peer = fds[1];
    }
  }
  ~ScriptedPeer() {
    if (cliSocket >= 0) ::close(cliSocket);
    cliSocket = -1;
    if (peer >= 0) ::close(peer);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  void say(const std::string& bytes) {
    ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() { ::shutdown(peer, SHUT_WR); }
  // Everything the client has sent so far.
  std::string heard() {
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t got = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  int peer = -1;
};

// A system log of this test's own: a private /dev (with /dev/null carried over) whose
// /dev/log is a datagram socket the test reads.
class SystemLog {
 public:
  SystemLog() {
    EXPECT_TRUE(zuv::test::writeFile("/tmp/zuvworld/devnull", ""));
    EXPECT_EQ(zuv::test::bindMount("/dev/null", "/tmp/zuvworld/devnull"), "");
    EXPECT_EQ(::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0);
    EXPECT_TRUE(zuv::test::writeFile("/dev/null", ""));
    EXPECT_EQ(zuv::test::bindMount("/tmp/zuvworld/devnull", "/dev/null"), "");
    fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~SystemLog() {
    ::close(fd);
    ::umount2("/dev", MNT_DETACH);
    ::umount2("/tmp/zuvworld/devnull", MNT_DETACH);
  }
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // The entries received so far, each without its time stamp: "<priority>ident: text".
  std::vector<std::string> entries() {
    std::vector<std::string> result;
    char buffer[2048];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      std::string entry(buffer, static_cast<size_t>(got));
      // "<11>Dec 16 09:43:00 WIZARD: text": drop the 16 characters of the time stamp.
      size_t close = entry.find('>');
      if (close != std::string::npos && entry.size() > close + 16) entry.erase(close + 1, 16);
      result.push_back(entry);
    }
    return result;
  }

 private:
  int fd = -1;
};

// Presses the interrupt key `afterMs` after it is made: SIGINT reaches the process, whose
// handler does what the wizard's does for the waits of its operations (it sets
// serverWaitInterrupted). The handler and the flag are put back at the end.
class InterruptLater {
 public:
  explicit InterruptLater(int afterMs) {
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) { serverWaitInterrupted = 1; };
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, &previous);
    presser = std::thread([afterMs]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
      ::kill(::getpid(), SIGINT);
    });
  }
  ~InterruptLater() {
    presser.join();
    sigaction(SIGINT, &previous, nullptr);
    serverWaitInterrupted = 0;
  }
  InterruptLater(const InterruptLater&) = delete;
  InterruptLater& operator=(const InterruptLater&) = delete;

 private:
  struct sigaction previous {};
  std::thread presser;
};

// Ends the whole test program (SIGALRM) when an operation hangs instead of failing, so
// that a hang shows as a failure at once rather than at the test's time limit.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds = 20) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

// What may stand at a path where the wizard writes a file as root, instead of a regular
// file: a link to a file of root's, a FIFO, a directory.
enum class Planted { kLink, kFifo, kDirectory };

inline const char* nameOf(Planted what) {
  return what == Planted::kLink ? "link" : what == Planted::kFifo ? "FIFO" : "directory";
}

// The root-owned file a planted link points at, with its content and mode.
inline constexpr const char* kVictim = "/tmp/zuvworld/victim";
inline constexpr const char* kVictimText = "root:secret:0:0\n";
inline constexpr unsigned kVictimMode = 0600;

// Puts `what` at `path` (whatever stood there is removed first; a link points at a fresh
// kVictim).
inline void plant(Planted what, const std::string& path) {
  ::unlink(path.c_str());
  ::rmdir(path.c_str());
  switch (what) {
    case Planted::kLink:
      ASSERT_TRUE(zuv::test::writeFile(kVictim, kVictimText, kVictimMode));
      ASSERT_EQ(::chown(kVictim, 0, 0), 0);
      ASSERT_EQ(::symlink(kVictim, path.c_str()), 0) << path;
      break;
    case Planted::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
      break;
    case Planted::kDirectory:
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
      break;
  }
}

// Checks that `path` still holds what plant() put there, and that a link's target is
// unchanged: content, owner and mode.
inline void expectPlantedUnchanged(Planted what, const std::string& path) {
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
  switch (what) {
    case Planted::kLink: {
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << path;
      struct stat victim {};
      ASSERT_EQ(::stat(kVictim, &victim), 0);
      EXPECT_EQ(zuv::test::readFile(kVictim), kVictimText);
      EXPECT_EQ(victim.st_uid, 0u);
      EXPECT_EQ(victim.st_gid, 0u);
      EXPECT_EQ(victim.st_mode & 07777, kVictimMode);
      break;
    }
    case Planted::kFifo:
      EXPECT_TRUE(S_ISFIFO(info.st_mode)) << path;
      break;
    case Planted::kDirectory:
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
      break;
  }
}

// Removes what plant() put at `path`.
inline void unplant(const std::string& path) {
  if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}

// A tmpfs of 8 KiB at `folder` (made when missing), for a disk that fills up.
class SmallDisk {
 public:
  explicit SmallDisk(const char* folder) : folder(folder) {
    ::mkdir(folder, 0755);
    EXPECT_EQ(::mount("tmpfs", folder, "tmpfs", 0, "size=8k,mode=0755"), 0) << folder;
  }
  ~SmallDisk() { ::umount2(folder.c_str(), MNT_DETACH); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

 private:
  std::string folder;
};

using zuv::test::namesIn;

// The names in `folder` of temporaries the wizard's file replacement left behind.
inline std::vector<std::string> temporariesIn(const std::string& folder) {
  std::vector<std::string> left;
  for (const std::string& name : namesIn(folder)) {
    if (name.find(".zuvsetup") != std::string::npos) left.push_back(name);
  }
  return left;
}

// Puts a link, a FIFO and a directory at `path` in turn (`path` must be a file the wizard
// replaces, in a folder the server's user may own) and checks that `replace` fails for
// each without waiting, leaves what was planted (and a link's target) as it was, logs
// the reason naming the path to `log` and leaves no temporary beside it.
inline void expectPlantedRefused(SystemLog& log, const std::string& path,
                                 const std::function<int()>& replace) {
  HangGuard guard;
  const std::string folder = path.substr(0, path.rfind('/'));
  struct Case {
    Planted what;
    const char* reason;
  } cases[] = {{Planted::kLink, "it is a symbolic link"},
               {Planted::kFifo, "it is not a regular file"},
               {Planted::kDirectory, "it is not a regular file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(nameOf(c.what));
    plant(c.what, path);
    EXPECT_EQ(replace(), 1);
    expectPlantedUnchanged(c.what, path);
    EXPECT_EQ(log.entries(),
              std::vector<std::string>{"<11>WIZARD: Unable to replace " + path + ": " + c.reason});
    EXPECT_EQ(temporariesIn(folder), std::vector<std::string>{});
    unplant(path);
  }
}

}  // namespace setuptest
