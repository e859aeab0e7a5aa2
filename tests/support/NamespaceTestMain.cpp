// main() of the test programs that need root: moves the process into private mount,
// network and UTS namespaces before any thread starts, so nothing the tests mount, bring
// up or rename reaches the host, then runs the tests. A program that needs more set up
// inside the namespaces registers a global gtest Environment for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/PrivateNamespace.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no namespaces (and may run without root).
  if (!testing::GTEST_FLAG(list_tests)) {
    std::string failure = zuv::test::enterPrivateNamespaces();
    if (!failure.empty()) {
      fprintf(stderr, "cannot enter private namespaces (the tests need root): %s\n",
              failure.c_str());
      return 1;
    }
  }
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  return RUN_ALL_TESTS();
}
