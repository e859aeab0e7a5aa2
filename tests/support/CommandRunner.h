// Runs a program with arguments (no shell), waits for it and returns its exit status with
// everything it wrote to standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace zuv::test {

struct CommandResult {
  int exitStatus = -1;  // the exit code, or -1 when it could not run or died of a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) with the arguments; standard input is /dev/null.
CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace zuv::test
