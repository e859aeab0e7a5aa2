// Runs a program (a daemon under test) as a child process: arguments, environment and
// working directory as given, standard output and error captured to files. Helpers to
// wait for its TCP port, send one request line and stop it with a signal.
// Plain POSIX; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace zuv::test {

class DaemonProcess {
 public:
  struct Options {
    std::vector<std::string> env;  // "NAME=value" entries for the child; each replaces
                                   // an inherited variable of the same name
    std::string workDir;           // working directory of the child (empty: inherit)
    // Runs in the child just before the program is executed (its output already goes to
    // the capture files), to set limits or change identity; false ends the child with
    // status 125 instead.
    std::function<bool()> beforeExec;
  };

  // Captured output goes to files in a fresh temporary directory.
  DaemonProcess();
  // Kills (SIGKILL) and reaps a child still running; removes the capture files.
  ~DaemonProcess();

  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Starts `program` with `args` (argv[1]...). False when it cannot be started.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const Options& options);
  bool start(const std::string& program, const std::vector<std::string>& args) {
    return start(program, args, Options());
  }

  // Runs the program to its end (start + waitExit) and returns its exit status as
  // waitExit does.
  int run(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 10000);

  // True once a TCP connection to host:port succeeds, within `timeoutMs`; false also
  // as soon as the child has ended.
  bool waitForPort(int port, int timeoutMs = 5000, const char* host = "127.0.0.1");
  // Sends `sig` to the child. False when there is no child.
  bool signal(int sig);
  // Waits up to `timeoutMs` for the child to end: its exit status (0-255), 128 + the
  // signal number when a signal ended it, or -1 when it is still running.
  int waitExit(int timeoutMs = 10000);
  // True while the child has not ended.
  bool running();
  pid_t pid() const { return child; }

  // Everything the child has written so far.
  std::string stdoutText() const;
  std::string stderrText() const;
  // The directory holding the capture files (tests may put their own files there).
  const std::string& dir() const { return workDir; }

 private:
  pid_t child;
  int status;
  bool reaped;
  std::string workDir;
  std::string outPath;
  std::string errPath;
};

// A TCP connection to host:port (a blocking descriptor the caller closes), or -1 when
// none is made within `timeoutMs`. A host in IPv6 form (with a colon) is reached from an
// IPv6 socket, an IPv4 one from an IPv4 socket.
int connectTo(const char* host, int port, int timeoutMs = 3000);

// Connects to host:port, sends `bytes`, and returns everything read until the peer
// closes or `timeoutMs` passes in total. An empty answer also when nothing connects.
std::string requestLine(int port, const std::string& bytes, int timeoutMs = 3000,
                        const char* host = "127.0.0.1");

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();

// Runs `work` in a child process that has changed to user and group `uid` (without
// supplementary groups; 0 stays root) and returns the text it returned, through a pipe;
// "(child failed)" when the child could not change its identity or did not end normally.
std::string runAs(uid_t uid, const std::function<std::string()>& work);

// A fresh directory under /tmp, removed with its content by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return dirPath; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return dirPath + "/" + name; }

 private:
  std::string dirPath;
};

}  // namespace zuv::test
