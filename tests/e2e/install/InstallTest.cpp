// `make install` as a package builder and an administrator meet it: cmake --install of this
// build into a temporary DESTDIR puts the programs in /opt/zuvane/bin, the manual pages in
// /opt/zuvane/share/man (where man finds them by the programs' folder on the PATH), and a
// sample configuration and an example systemd unit per daemon in /etc/opt/zuvane; each sample
// holds every key of its daemon with its default; each installed daemon starts from its
// sample as its unit starts it; installing again keeps the configuration made from the
// samples.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "InstalledTree.h"
#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKSProperties.h"
#include "framework/LogClient.h"
#include "milter/MilterProperties.h"
#include "support/TestFiles.h"

namespace {

using installtest::InstalledTree;
using installtest::kConfigDir;
using installtest::kPrefix;

// Each daemon with its key table and its properties class.
struct DaemonCase {
  const char* program;
  const char* const* keys;      // ends with a null entry
  const char* const* defaults;  // parallel to keys; null or "" where there is no default
  std::function<std::unique_ptr<DaemonProperties>(const char* path, LogClient* log)> properties;
};

const DaemonCase kDaemons[] = {
    {"zuvdksd", DKSProperties::attributes, DKSProperties::defaults,
     [](const char* path, LogClient* log) { return std::make_unique<DKSProperties>(path, log); }},
    {"zuvdkd", DKProperties::attributes, DKProperties::defaults,
     [](const char* path, LogClient* log) { return std::make_unique<DKProperties>(path, log); }},
    {"zuvmilter", MilterProperties::attributes, MilterProperties::defaults,
     [](const char* path, LogClient* log) {
       return std::make_unique<MilterProperties>(path, log);
     }},
};

std::string configPath(const std::string& program, const char* suffix) {
  return std::string(kConfigDir) + "/" + program + suffix;
}

std::vector<std::string> words(const std::string& list) {
  std::istringstream in(list);
  std::vector<std::string> out;
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

TEST(Install, PutsTheProgramsAndOneSampleAndUnitPerDaemonInPlace) {
  InstalledTree tree;
  zuv::test::CommandResult run = tree.install();
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

  for (const std::string& program : words(ZUV_INSTALLED_PROGRAMS)) {
    const std::string path = tree.staged(std::string(kPrefix) + "/bin/" + program);
    EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
  }
  std::vector<std::string> expected;
  for (const DaemonCase& daemon : kDaemons) {
    expected.push_back(std::string(daemon.program) + ".conf.example");
    expected.push_back(std::string(daemon.program) + ".service.example");
  }
  std::sort(expected.begin(), expected.end());
  // Samples and units only: no <program>.conf.
  EXPECT_EQ(zuv::test::namesIn(tree.staged(kConfigDir)), expected);
}

// The manual pages, in the folders of their sections under <prefix>/share/man.
const std::vector<std::pair<std::string, std::vector<std::string>>> kManPages = {
    {"man5", {"zuvane-filters.conf.5"}},
    {"man8", {"zuvdkd.8", "zuvdksd.8", "zuvmilter.8", "zuvsetup.8"}},
};

TEST(Install, PutsTheManualPagesWhereManFindsThem) {
  InstalledTree tree;
  {
    zuv::test::CommandResult installed = tree.install();
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  }
  const std::string manDir = std::string(kPrefix) + "/share/man";
  EXPECT_EQ(zuv::test::namesIn(tree.staged(manDir)), (std::vector<std::string>{"man5", "man8"}));
  for (const auto& [folder, pages] : kManPages) {
    EXPECT_EQ(zuv::test::namesIn(tree.staged(manDir + "/" + folder)), pages) << folder;
    for (const std::string& page : pages) {
      // The pages as this build finished them (the page test checks those).
      EXPECT_EQ(zuv::test::readFile(tree.staged(manDir + "/" + folder + "/" + page)),
                zuv::test::readFile(std::string(ZUV_BUILD_DIR) + "/man/" + page))
          << page;
    }
  }
  // man finds them by the programs' folder on the PATH, as the README says.
  ASSERT_EQ(tree.showAtRealPaths(), "");
  for (const auto& [folder, pages] : kManPages) {
    for (const std::string& page : pages) {
      const std::string name = page.substr(0, page.rfind('.'));
      zuv::test::CommandResult found = zuv::test::runCommand(
          {"env", "-u", "MANPATH", "PATH=" + std::string(kPrefix) + "/bin:/usr/bin:/bin", "man",
           "-w", name});
      EXPECT_EQ(found.exitStatus, 0) << name << ": " << found.err;
      EXPECT_EQ(found.out, manDir + "/" + folder + "/" + page + "\n");
    }
  }
}

TEST(Install, AgainKeepsTheConfigurationMadeFromTheSamples) {
  InstalledTree tree;
  {
    zuv::test::CommandResult installed = tree.install();
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  }
  for (const DaemonCase& daemon : kDaemons) {
    const std::string own = tree.staged(configPath(daemon.program, ".conf"));
    const std::string sample = tree.staged(configPath(daemon.program, ".conf.example"));
    ASSERT_TRUE(zuv::test::writeFile(own, zuv::test::readFile(sample) + "# changed here\n"));
    // A sample changed by hand is the installation's own: it is put back.
    ASSERT_TRUE(zuv::test::writeFile(sample, "# emptied\n"));
  }
  zuv::test::CommandResult again = tree.install();
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  for (const DaemonCase& daemon : kDaemons) {
    SCOPED_TRACE(daemon.program);
    const std::string sample = zuv::test::readFile(std::string(ZUV_CHECKOUT) + "/dist/" +
                                                   daemon.program + ".conf.example");
    ASSERT_NE(sample, "");
    EXPECT_EQ(zuv::test::readFile(tree.staged(configPath(daemon.program, ".conf"))),
              sample + "# changed here\n");
    EXPECT_EQ(zuv::test::readFile(tree.staged(configPath(daemon.program, ".conf.example"))),
              sample);
  }
}

TEST(Samples, HoldEveryKeyOfTheirDaemonWithItsDefaultAndAComment) {
  InstalledTree tree;
  {
    zuv::test::CommandResult installed = tree.install();
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  }
  LogClient log("samples");
  log.setLogType(LogClient::kStdout, nullptr);
  for (const DaemonCase& daemon : kDaemons) {
    SCOPED_TRACE(daemon.program);
    const std::string path = tree.staged(configPath(daemon.program, ".conf.example"));
    const std::string text = zuv::test::readFile(path);
    std::unique_ptr<DaemonProperties> properties = daemon.properties(path.c_str(), &log);
    ASSERT_EQ(properties->loadConfig(), 0);
    EXPECT_EQ(properties->checkValues(), 0);
    for (unsigned id = 0; daemon.keys[id] != nullptr; ++id) {
      const std::string key = daemon.keys[id];
      SCOPED_TRACE(key);
      // Written once, on its own line, right after its comment line.
      std::regex entry("(^|\n)(#[^\n]*)\n" + key + " [^\n]+\n");
      EXPECT_TRUE(std::regex_search(text, entry));
      std::regex anywhere("(^|\n)" + key + "[ \t]");
      EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), anywhere),
                              std::sregex_iterator()),
                1);
      const char* value = properties->getProperty(id);
      ASSERT_NE(value, nullptr);
      const char* given = daemon.defaults[id];
      if (given != nullptr && given[0] != '\0') {
        EXPECT_STREQ(value, given);
      }
    }
  }
}

TEST(InstalledDaemons, EachStartsFromItsSampleAsItsUnitStartsIt) {
  InstalledTree tree;
  {
    zuv::test::CommandResult installed = tree.install();
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  }
  ASSERT_EQ(tree.showAtRealPaths(), "");
  for (const DaemonCase& daemon : kDaemons) {
    SCOPED_TRACE(daemon.program);
    // As the README says: the configuration is a copy of the sample.
    const std::string config = configPath(daemon.program, ".conf");
    ASSERT_TRUE(zuv::test::writeFile(config, zuv::test::readFile(config + ".example")));
    const installtest::Unit unit = InstalledTree::unit(daemon.program);
    EXPECT_EQ(unit.user, "zuvane");
    EXPECT_EQ(unit.group, "zuvane");
    ASSERT_FALSE(unit.command.empty());
    EXPECT_EQ(unit.command[0], std::string(kPrefix) + "/bin/" + daemon.program);

    zuv::test::DaemonProcess process;
    installtest::systemLog().clear();
    ASSERT_TRUE(process.start("/usr/bin/setpriv", InstalledTree::startCommand(unit)));
    const int port = std::stoi(InstalledTree::configValue(config, "bindPort"));
    ASSERT_TRUE(process.waitForPort(port, 10000)) << process.stderrText();
    EXPECT_EQ(zuv::test::requestLine(port, "PING\r\n"), "PONG\r\n");
    // It runs as the unit's user, and says where its configuration came from.
    std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
    std::string line;
    while (std::getline(status, line) && line.rfind("Uid:", 0) != 0) {
    }
    EXPECT_EQ(words(line).at(1), std::to_string(tree.account().uid)) << line;
    EXPECT_TRUE(installtest::systemLog().waitFor(std::string(daemon.program) + "[" +
                                                 std::to_string(process.pid()) +
                                                 "]: INFO:Configuration loaded from: " + config));
    // Its own change to the unit's user and group found nothing to change.
    EXPECT_FALSE(installtest::systemLog().contains("Could not change"));
    ASSERT_TRUE(process.signal(SIGTERM));
    EXPECT_EQ(process.waitExit(10000), 0);
    EXPECT_EQ(process.stderrText(), "");
  }
}

}  // namespace
