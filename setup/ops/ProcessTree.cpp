/*
 * Reads a process's parent, state, start time and user ids from its /proc stat and status files,
 * and follows chains of parents with them. isSelfOrAncestor and descendsFromSelf climb from one
 * process toward init, reading one stat file per step. liveDescendants first loads the stat of
 * every numeric /proc entry into a map, then climbs within that snapshot. Every climb gives up
 * after kLongestChain steps. becomeSubreaper and reapEndedChildren keep orphaned descendants as
 * children of this process and collect them once they end.
 */
#include "setup/ops/ProcessTree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A chain of parents longer than this is taken as broken (a loop of reused numbers).
constexpr int kLongestChain = 4096;

// Reads the whole small file `name` in the folder `folder` (or the path `name` when the
// folder is negative) into `text`.
bool readSmallFile(int folder, const char* name, std::string& text) {
  int fd = folder >= 0 ? ::openat(folder, name, O_RDONLY | O_CLOEXEC)
                       : ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  // A single read of at most 4095 bytes: a longer file is cut short, and an empty file counts as
  // unreadable.
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return false;
  text.assign(buffer, static_cast<size_t>(got));
  return true;
}

bool parseStat(const std::string& text, ProcessTree::Facts& facts) {
  // The command name may itself hold spaces or ')', so fields are counted from the last ')'; text
  // that ends within two characters of it is refused.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  // Field 1, the pid, leads the text; atoi stops at the space before the name.
  facts.pid = std::atoi(text.c_str());
  // After the name: the state (field 3), the parent (4), ..., the start time (22).
  const char* at = text.c_str() + close + 2;
  facts.state = *at;
  // Each pass steps past one space. After the pass for field 3, `at` points at field 4, the
  // parent. After the last pass (field 21) it points at field 22, the start time.
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at, ' ');
    if (at == nullptr) return false;
    ++at;
    if (field == 3) facts.parent = std::atoi(at);
  }
  facts.started = std::strtoull(at, nullptr, 10);
  // Text that does not begin with a positive number is refused.
  return facts.pid > 0;
}

}  // namespace

bool ProcessTree::factsOf(int procFolder, int pid, Facts& facts) {
  std::string text;
  if (procFolder >= 0) {
    if (!readSmallFile(procFolder, "stat", text)) return false;
  } else {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    if (!readSmallFile(-1, path, text)) return false;
  }
  return parseStat(text, facts);
}

bool ProcessTree::userIdsOf(int procFolder, uid_t& real, uid_t& saved) {
  std::string text;
  if (!readSmallFile(procFolder, "status", text)) return false;
  std::size_t at = text.find("\nUid:");
  if (at == std::string::npos) return false;
  // "Uid:" real, effective, saved, file system.
  unsigned long ids[4] = {};
  // The offset 5 skips "\nUid:" itself.
  if (std::sscanf(text.c_str() + at + 5, "%lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) !=
      4) {
    return false;
  }
  real = static_cast<uid_t>(ids[0]);
  saved = static_cast<uid_t>(ids[2]);
  return true;
}

bool ProcessTree::isSelfOrAncestor(int pid) {
  int at = ::getpid();
  // The climb ends at parent 0, the parent that init reports.
  for (int steps = 0; at > 0 && steps < kLongestChain; ++steps) {
    if (at == pid) return true;
    Facts facts;
    if (!factsOf(-1, at, facts)) return false;
    at = facts.parent;
  }
  return false;
}

bool ProcessTree::descendsFromSelf(int pid, unsigned long long notBefore, std::string& reason) {
  const int self = ::getpid();
  int at = pid;
  for (int steps = 0; steps < kLongestChain; ++steps) {
    // Reaching this process proves descent, except when the chain started here.
    if (at == self) {
      if (pid == self) {
        reason = "it is this wizard";
        return false;
      }
      return true;
    }
    Facts facts;
    // Reaching init, or a process whose stat cannot be read, without meeting this process means no
    // descent.
    if (at <= 1 || !factsOf(-1, at, facts)) break;
    // Every link below this process is checked. With notBefore 5000, a parent started at tick 4200
    // refuses the whole chain, however it ends.
    if (facts.started < notBefore) {
      reason = "process " + std::to_string(at) +
               " on its way to the wizard was started before "
               "the server's start";
      return false;
    }
    at = facts.parent;
  }
  reason = "it does not descend from the server's start by this wizard";
  return false;
}

std::vector<int> ProcessTree::liveDescendants(unsigned long long notBefore) {
  std::map<int, Facts> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || end == nullptr || *end != '\0') continue;
    Facts facts;
    if (factsOf(-1, static_cast<int>(pid), facts)) all[facts.pid] = facts;
  }
  ::closedir(proc);
  const int self = ::getpid();
  std::vector<int> found;
  for (const auto& [pid, facts] : all) {
    // A process is kept only when it and every ancestor below this process are in the snapshot and
    // started no earlier than notBefore; a failed link sets `at` to 0.
    if (pid == self || facts.state == 'Z' || facts.started < notBefore) continue;
    int at = facts.parent;
    for (int steps = 0; steps < kLongestChain && at != self; ++steps) {
      auto parent = all.find(at);
      if (parent == all.end() || parent->second.started < notBefore) {
        at = 0;
        break;
      }
      at = parent->second.parent;
    }
    if (at == self) found.push_back(pid);
  }
  return found;
}

bool ProcessTree::becomeSubreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

void ProcessTree::reapEndedChildren() {
  int status = 0;
  // WNOHANG: waitpid gives 0 while children still run and -1 when none are left, and either ends
  // the loop.
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
}
