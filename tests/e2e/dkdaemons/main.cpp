// Runs the end-to-end tests of the DomainKeys daemons on a private machine (network,
// host name, /dev, /tmp and resolver of their own).
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "DkWorld.h"
#include "TestHost.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  }
  if (!listing) {
    std::string err = dktest::enterTestHost();
    if (!err.empty()) {
      std::fprintf(stderr, "cannot set up the private test host: %s\n", err.c_str());
      return 1;
    }
  }
  dktest::addSanitizerSuppressions();
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  dktest::stopWorld();
  return status;
}
