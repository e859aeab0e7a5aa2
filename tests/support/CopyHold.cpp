/*
 * Provides an AccessGate handler that holds the first read of a message while a temporary stands
 * beside it, plus helpers to rewrite a file in place after its change time and to run a request on
 * its own thread.
 */
#include "support/CopyHold.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace zuv::test {

CopyHold::CopyHold(std::string message, std::string temporary, const CopyHold* other)
    : message(std::move(message)), temporary(std::move(temporary)), other(other) {}

AccessGate::Handler CopyHold::handler() {
  return [this](AccessGate::Access access, const std::string& name) {
    // Once a read is held every later access passes, as does anything but a read of the message.
    if (isHeld || access != AccessGate::Access::kRead || name != message) return true;
    struct stat found {};
    // With no temporary yet the read passes; a later read is checked again.
    if (::lstat(temporary.c_str(), &found) != 0) return true;
    // A second hold waits until the first has held, then only for a temporary with another inode,
    // e.g. not the file the first saw.
    if (other != nullptr && (!other->held() || found.st_ino == other->temporaryInode())) {
      return true;
    }
    inode = found.st_ino;
    isHeld = true;
    return false;
  };
}

bool waitPastChangeTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // At most 10000 tries with 100 µs sleeps, about one second.
  for (int i = 0; i < 10000; ++i) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > info.st_ctim.tv_sec ||
        (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec)) {
      return true;
    }
    ::usleep(100);
  }
  return false;
}

std::string rewriteInPlace(const std::string& path, const std::string& content) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return "cannot look at " + path;
  if (!waitPastChangeTime(path)) return "the clock did not pass the file's change time";
  // "r+" does not truncate, so the write starts at the first byte and the size only grows if the
  // content is longer.
  FILE* file = std::fopen(path.c_str(), "r+");
  if (file == nullptr) return "cannot open " + path;
  bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  if (std::fclose(file) != 0 || !written) return "cannot write " + path;
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0) return "cannot look at " + path + " again";
  if (after.st_ino != before.st_ino || after.st_size != before.st_size) {
    return "the file changed its inode or size";
  }
  return "";
}

Asker::Asker(std::function<std::string()> call)
    : thread([this, call = std::move(call)] {
        answer = call();
        // Set after answer, so done() being true means answer is written.
        finished = true;
      }) {}

Asker::~Asker() { join(); }

void Asker::join() {
  if (thread.joinable()) thread.join();
}

}  // namespace zuv::test
