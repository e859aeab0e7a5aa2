// The wizard's view of the process tree through /proc: a process's parent, its start
// time and its user ids, which processes descend from the wizard (made the child
// subreaper, so that what a program it runs leaves in the background stays among them),
// and the collection of the children it inherits that way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ProcessTree {
 public:
  // What /proc tells of one process.
  struct Facts {
    int pid = 0;
    int parent = 0;
    unsigned long long started = 0;  // clock ticks after boot
    char state = '?';                // 'Z' for a process that has ended, not yet collected
  };

  // Reads the facts of the process whose /proc folder is open as `procFolder` (or, when
  // that is negative, of process `pid`). False when they cannot be read.
  [[nodiscard]] static bool factsOf(int procFolder, int pid, Facts& facts);

  // Reads the real and the saved user id of the process whose /proc folder is open as
  // `procFolder`. False when they cannot be read.
  [[nodiscard]] static bool userIdsOf(int procFolder, uid_t& real, uid_t& saved);

  // True when `pid` is this process or one of its ancestors.
  [[nodiscard]] static bool isSelfOrAncestor(int pid);

  // True when process `pid` descends from this process through processes that were all
  // started no earlier than `notBefore` (clock ticks after boot); else false with the
  // reason in `reason`.
  [[nodiscard]] static bool descendsFromSelf(int pid, unsigned long long notBefore,
                                             std::string& reason);

  // The processes that descend from this process, started no earlier than `notBefore`,
  // and have not ended.
  static std::vector<int> liveDescendants(unsigned long long notBefore);

  // Makes this process the child subreaper: what its descendants leave behind when their
  // parent ends becomes its child, not init's. False when the kernel refuses.
  [[nodiscard]] static bool becomeSubreaper();

  // Collects every child of this process that has ended, so that an ended server is not
  // left as a zombie that still answers kill(pid, 0). Call only where no wait for a
  // particular child is in progress.
  static void reapEndedChildren();
};
