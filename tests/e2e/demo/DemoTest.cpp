// The main job as a newcomer meets it: scripts/demo.sh against this build, started from a
// folder outside the checkout, with the checkout seen under /tmp as a clone there would
// be. Runs inside private namespaces (its own /tmp, loopback and system-log socket).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <regex>
#include <string>

#include "support/CommandRunner.h"
#include "support/DaemonProcess.h"
#include "support/PrivateNamespace.h"
#include "support/SyslogCapture.h"

namespace {

const std::string kCheckout = ZUV_CHECKOUT;
const std::string kBuild = ZUV_BUILD_DIR;
// Where the test shows the checkout: a folder under /tmp, read-only.
const std::string kView = "/tmp/zuv-demo-checkout";

// The subsystems whose demos must all succeed.
const char* const kSubsystems[] = {"DomainKeys daemons", "milter bridge", "daemon framework",
                                   "widget toolkit", "setup wizard"};

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Shows the checkout read-only at kView. Empty on success, else the reason.
std::string showCheckoutUnderTmp() {
  if (mkdir(kView.c_str(), 0755) != 0) return failure("mkdir " + kView);
  if (mount(kCheckout.c_str(), kView.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return failure("bind " + kCheckout);
  }
  if (mount(nullptr, kView.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return failure("read-only " + kView);
  }
  return {};
}

// Names in `dir` other than "." and "..".
int entryCount(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
  }
  closedir(d);
  return count;
}

// The build folder as given to `make demo`: relative to the checkout when it lies inside
// it. The demo brings the build up to date, so the view shows that folder writable.
std::string buildAsGiven() {
  if (kBuild.rfind(kCheckout + "/", 0) != 0) return kBuild;
  const std::string relative = kBuild.substr(kCheckout.size() + 1);
  const std::string inView = kView + "/" + relative;
  if (mount(kBuild.c_str(), inView.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return "";
  }
  return relative;
}

TEST(Demo, EveryDemoSucceedsFromAnotherFolderWithTheCheckoutUnderTmp) {
  ASSERT_EQ(showCheckoutUnderTmp(), "");
  const std::string build = buildAsGiven();
  ASSERT_NE(build, "") << failure("bind " + kBuild);
  zuv::test::TempDir elsewhere;
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  zuv::test::CommandResult run = zuv::test::runCommand({kView + "/scripts/demo.sh", build});
  ASSERT_EQ(chdir("/"), 0);

  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  // The summary closes the output: one line per subsystem, each of them "ok".
  const std::string marker = "######## Summary\n";
  size_t at = run.out.rfind(marker);
  ASSERT_NE(at, std::string::npos) << run.out;
  std::string summary = run.out.substr(at + marker.size());
  for (const char* subsystem : kSubsystems) {
    std::regex ok(std::string("(^|\n)") + subsystem + " +ok(\n|$)");
    EXPECT_TRUE(std::regex_search(summary, ok)) << subsystem << "\n" << run.out;
  }
  size_t lines = static_cast<size_t>(std::count(summary.begin(), summary.end(), '\n'));
  EXPECT_EQ(lines, std::size(kSubsystems)) << summary;
  // Nothing but the demo's own lines: no stray messages on standard error.
  EXPECT_EQ(run.err, "");
  // Nothing is left in the working folder.
  EXPECT_EQ(entryCount(elsewhere.path()), 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  zuv::test::SyslogCapture* syslogCapture = nullptr;
  if (!testing::GTEST_FLAG(list_tests)) {
    std::string failed = zuv::test::enterPrivateNamespaces();
    if (failed.empty()) failed = zuv::test::mountPrivateTmp("mode=1777", {kCheckout, kBuild});
    if (!failed.empty()) {
      fprintf(stderr, "cannot enter private namespaces: %s\n", failed.c_str());
      return 1;
    }
    // The demo's daemons log to the system log until their configuration is read.
    syslogCapture = new zuv::test::SyslogCapture;
    if (!syslogCapture->error().empty()) {
      fprintf(stderr, "no private system log: %s\n", syslogCapture->error().c_str());
      return 1;
    }
  }
  int result = RUN_ALL_TESTS();
  delete syslogCapture;
  return result;
}
