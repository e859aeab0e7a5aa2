// The child environment DaemonProcess builds: the test's own environment, with the
// entries a test gives replacing inherited variables of the same name.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/DaemonProcess.h"

namespace {

// Every "NAME=" line of an env(1) listing that starts with `name`.
int linesFor(const std::string& listing, const std::string& name) {
  int count = 0;
  size_t at = 0;
  const std::string start = name + "=";
  while ((at = listing.find(start, at)) != std::string::npos) {
    if (at == 0 || listing[at - 1] == '\n') ++count;
    at += start.size();
  }
  return count;
}

TEST(DaemonProcessTest, GivenEntriesReplaceInheritedVariablesAndAddNewOnes) {
  ASSERT_EQ(setenv("ZUV_INHERITED", "from-the-test", 1), 0);
  ASSERT_EQ(setenv("ZUV_KEPT", "kept", 1), 0);
  zuv::test::DaemonProcess child;
  zuv::test::DaemonProcess::Options options;
  options.env = {"ZUV_INHERITED=given", "ZUV_ADDED=added"};
  ASSERT_TRUE(child.start("/usr/bin/env", {}, options));
  ASSERT_EQ(child.waitExit(5000), 0);
  const std::string listing = child.stdoutText();
  EXPECT_NE(listing.find("\nZUV_INHERITED=given\n"), std::string::npos) << listing;
  EXPECT_EQ(linesFor(listing, "ZUV_INHERITED"), 1) << listing;
  EXPECT_NE(listing.find("\nZUV_ADDED=added\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ZUV_KEPT=kept\n"), std::string::npos) << listing;
  unsetenv("ZUV_INHERITED");
  unsetenv("ZUV_KEPT");
}

}  // namespace
