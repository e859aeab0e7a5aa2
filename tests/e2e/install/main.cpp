// Runs the installation tests on a private machine (network, host name, /tmp and system
// log of their own); listing the tests needs none.
#include <cstdio>

#include <gtest/gtest.h>

#include "InstalledTree.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!testing::GTEST_FLAG(list_tests)) {
    std::string error = installtest::enterPrivateMachine();
    if (!error.empty()) {
      std::fprintf(stderr, "cannot set up the private machine: %s\n", error.c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
