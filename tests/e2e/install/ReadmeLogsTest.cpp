// The README's "Log files and rotation": its commands, run as they stand but for the log
// folder and the stanza's file (put in a temporary folder), make a log folder of the user
// zuvane and a logrotate stanza; an installed zuvdkd, started as its unit starts it and
// logging to a file there, keeps logging into the same file after logrotate -f has copied
// and truncated it, and the copy holds the lines from before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "InstalledTree.h"
#include "support/CommandRunner.h"
#include "support/TestFiles.h"

namespace {

using installtest::InstalledTree;
using installtest::kConfigDir;

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ReadmeLogrotate, RotatesARunningDaemonsLogFileByCopyAndTruncation) {
  InstalledTree tree;
  ASSERT_EQ(tree.installAndShow(), "");

  // The README's commands, with /var/log/zuvane and /etc/logrotate.d/zuvane moved to /tmp
  // (the test's own /tmp).
  const std::string logDir = "/tmp/log-zuvane";
  const std::string stanza = "/tmp/logrotate-zuvane";
  std::string commands = installtest::readmeBlock("The test ReadmeLogrotate");
  ASSERT_NE(commands, "") << "no marked block in README.md";
  ASSERT_NE(commands.find("/var/log/zuvane"), std::string::npos) << commands;
  ASSERT_NE(commands.find("/etc/logrotate.d/zuvane"), std::string::npos) << commands;
  commands =
      replaced(replaced(commands, "/var/log/zuvane", logDir), "/etc/logrotate.d/zuvane", stanza);
  zuv::test::CommandResult made =
      zuv::test::runCommand({"bash", "-euo", "pipefail", "-c", commands});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  struct stat folder {};
  ASSERT_EQ(::stat(logDir.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_uid, tree.account().uid);

  // zuvdkd from its sample, logging to a file in that folder as the README says.
  const std::string config = std::string(kConfigDir) + "/zuvdkd.conf";
  const std::string log = logDir + "/zuvdkd.log";
  const std::string sample = zuv::test::readFile(config + ".example");
  ASSERT_NE(sample.find("\nlogType \"system\"\n"), std::string::npos) << sample;
  ASSERT_NE(sample.find("\nlogFile \"none\"\n"), std::string::npos) << sample;
  ASSERT_TRUE(zuv::test::writeFile(
      config, replaced(replaced(sample, "\nlogType \"system\"\n", "\nlogType \"file\"\n"),
                       "\nlogFile \"none\"\n", "\nlogFile \"" + log + "\"\n")));
  zuv::test::DaemonProcess daemon;
  ASSERT_TRUE(
      daemon.start("/usr/bin/setpriv", InstalledTree::startCommand(InstalledTree::unit("zuvdkd"))));
  const int port = std::stoi(InstalledTree::configValue(config, "bindPort"));
  ASSERT_TRUE(daemon.waitForPort(port, 10000)) << daemon.stderrText();

  // A request that logs a line naming its path, before and after the rotation.
  auto logALine = [&](const std::string& path) {
    EXPECT_EQ(zuv::test::requestLine(port, "VERI: " + path + "\r\n", 10000),
              "ERROR: Unable to open message file\r\n");
  };
  logALine("/tmp/before-the-rotation");
  ASSERT_NE(zuv::test::readFile(log).find("<" + std::string("/tmp/before-the-rotation") + ">"),
            std::string::npos)
      << zuv::test::readFile(log);

  zuv::test::CommandResult rotated =
      zuv::test::runCommand({"logrotate", "-f", "-s", "/tmp/logrotate.state", stanza});
  EXPECT_EQ(rotated.exitStatus, 0) << rotated.out << rotated.err;
  EXPECT_EQ(rotated.err, "");
  logALine("/tmp/after-the-rotation");
  ASSERT_TRUE(daemon.signal(SIGTERM));
  EXPECT_EQ(daemon.waitExit(10000), 0);

  // The copy holds the lines from before; the log file, truncated, the lines from after,
  // from its first byte on (the daemon appends, so no gap of zeros is left where the old
  // lines were).
  const std::string copy = zuv::test::readFile(log + ".1");
  EXPECT_NE(copy.find("</tmp/before-the-rotation>"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("</tmp/after-the-rotation>"), std::string::npos) << copy;
  const std::string now = zuv::test::readFile(log);
  EXPECT_EQ(now.find("</tmp/before-the-rotation>"), std::string::npos) << now;
  EXPECT_NE(now.find("</tmp/after-the-rotation>"), std::string::npos) << now;
  EXPECT_NE(now.find("zuvdkd stopped."), std::string::npos) << now;
  EXPECT_EQ(now.find('\0'), std::string::npos);
  EXPECT_NE(now.find(" zuvdkd:[ERROR] </tmp/after-the-rotation>"), std::string::npos) << now;
}

}  // namespace
