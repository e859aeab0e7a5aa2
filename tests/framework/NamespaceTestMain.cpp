// Runs the framework tests that need root inside private mount, network and UTS
// namespaces, so nothing they mount or change reaches the host.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/PrivateNamespace.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no namespaces (and may run without root).
  if (!testing::GTEST_FLAG(list_tests)) {
    std::string failure = zuv::test::enterPrivateNamespaces();
    if (!failure.empty()) {
      fprintf(stderr, "cannot enter private namespaces: %s\n", failure.c_str());
      return 1;
    }
  }
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  return RUN_ALL_TESTS();
}
