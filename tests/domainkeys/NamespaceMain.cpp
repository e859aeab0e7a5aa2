// main() of the DNS and interoperability tests: moves the process into private namespaces
// before any thread starts, so the tests may run their own DNS server on loopback and point
// the resolver at it without touching the host.
#include "DkDnsEnvironment.h"
#include "support/PrivateNamespace.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  zuv::dktest::namespaceError() = zuv::test::enterPrivateNamespaces();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
