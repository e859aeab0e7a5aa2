// Holds a process at the copy of a message into a temporary of its own, for tests of two
// requests on one message file at once: an AccessGate handler that holds the process's
// first read of the message made while a temporary stands under a given name beside it,
// and records which file that temporary was. A second hold can be told to wait for a
// temporary other than the first one's (a second request that took the name for itself).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "support/AccessGate.h"

namespace zuv::test {

class CopyHold {
 public:
  // `message`: the message's path; `temporary`: the temporary's path. With `other`, only a
  // temporary that is not the one `other` held at is waited for.
  CopyHold(std::string message, std::string temporary, const CopyHold* other = nullptr);

  // The handler for an AccessGate on the process.
  AccessGate::Handler handler();
  // True once a read has been held.
  bool held() const { return isHeld.load(); }
  // The inode of the temporary at the hold (0 before).
  ino_t temporaryInode() const { return inode.load(); }

 private:
  std::string message;
  std::string temporary;
  const CopyHold* other;
  std::atomic<bool> isHeld{false};
  std::atomic<ino_t> inode{0};
};

// Polls `condition` every 10 ms for up to `seconds` seconds; its last value.
template <typename Condition>
bool within(int seconds, Condition condition) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (condition()) return true;
    ::usleep(10000);
  }
  return condition();
}

// Waits (a bounded while) until the clock that stamps files has passed the change time of
// `path`, so that a change made now gets new times even where they are coarse. False when
// the file cannot be looked at.
bool waitPastChangeTime(const std::string& path);

// Writes `content` over the file at `path` in place (same file, from its first byte) once
// waitPastChangeTime allows. "" when done and the file kept its inode and size, else why not.
std::string rewriteInPlace(const std::string& path, const std::string& content);

// A request (any call that gives a text) run on a thread of its own; its answer once done.
class Asker {
 public:
  explicit Asker(std::function<std::string()> call);
  // Waits for the call to end.
  ~Asker();
  Asker(const Asker&) = delete;
  Asker& operator=(const Asker&) = delete;

  // Waits for the call to end.
  void join();
  bool done() const { return finished.load(); }
  // The call's result, once done() (or after join()).
  std::string answer;

 private:
  std::atomic<bool> finished{false};
  std::thread thread;
};

}  // namespace zuv::test
