// Stops one process at its accesses to the files of one folder (fanotify), so that a test
// can act at a known point of the process's work with a file: the process waits in its
// open() or read() until the gate lets that access through, and the gate hears of each of
// its last closes of a file it did not write. Accesses of other processes pass at once.
// Needs root; the folder's files must not be opened by the handler itself.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuv::test {

class AccessGate {
 public:
  enum class Access { kOpen, kRead, kClose };
  // Called on the gate's own thread for each access of the process, with the file's path.
  // For an open or a read, true lets it through now and false holds it until open() or
  // the end of the gate; the answer to a close does not matter (the close is done).
  using Handler = std::function<bool(Access access, const std::string& path)>;

  // Starts watching the files in `folder` (not those of its subfolders) for process `pid`.
  AccessGate(const std::string& folder, pid_t pid, Handler handler);
  // Lets every held access through and stops watching.
  ~AccessGate();
  AccessGate(const AccessGate&) = delete;
  AccessGate& operator=(const AccessGate&) = delete;

  // Empty while the gate watches, else the reason it cannot.
  const std::string& error() const { return failure; }
  // Lets the held accesses through and holds none from now on.
  void open();

 private:
  void serve();
  void allow(int eventFd);

  pid_t pid;
  Handler handler;
  std::string failure;
  int group = -1;
  int wake[2] = {-1, -1};
  std::mutex lock;
  std::vector<int> held;
  bool opened = false;
  std::thread worker;
};

}  // namespace zuv::test
