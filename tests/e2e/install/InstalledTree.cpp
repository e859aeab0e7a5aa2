/*
 * Installs this build into a temporary DESTDIR with cmake, shows the staged prefix and
 * configuration folder at their real paths by putting tmpfs over /opt and /etc/opt and
 * bind-mounting the staged trees there, and reads back what the installation put in place: unit
 * files, configuration values and README blocks. enterPrivateMachine sets up private namespaces, a
 * private /tmp and the syslog capture. systemLog can be used only after it has run.
 */
#include "InstalledTree.h"

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>

#include "support/PrivateNamespace.h"
#include "support/TestFiles.h"

namespace installtest {
namespace {

// errno is read here, so this must be called right after the failing call, before anything else
// can change errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Puts a fresh tmpfs over the existing folder `parent` and shows `source` at
// `parent`/`name` in it.
std::string showIn(const std::string& parent, const std::string& name, const std::string& source) {
  // mkdir then makes the mount point on the fresh tmpfs, so the host's folder never gets the new
  // entry.
  if (::mount("tmpfs", parent.c_str(), "tmpfs", 0, "mode=0755") != 0) {
    return failure("tmpfs on " + parent);
  }
  const std::string target = parent + "/" + name;
  if (::mkdir(target.c_str(), 0755) != 0) return failure("mkdir " + target);
  return zuv::test::bindMount(source, target);
}

// Created by enterPrivateMachine; systemLog dereferences it without a check.
zuv::test::SyslogCapture* capture = nullptr;

}  // namespace

zuv::test::CommandResult InstalledTree::install() const {
  return zuv::test::runCommand({"env", "DESTDIR=" + dest.path(), ZUV_CMAKE, "--install",
                                ZUV_BUILD_DIR, "--prefix", kPrefix});
}

std::string InstalledTree::showAtRealPaths() {
  // Each step runs only if the previous one returned "", so the reason for the first failure is
  // what comes back.
  std::string error = showIn("/opt", "zuvane", staged(kPrefix));
  if (error.empty()) error = showIn("/etc/opt", "zuvane", staged(kConfigDir));
  if (error.empty()) error = zuv::test::addZuvaneAccount(dest.path(), zuvane);
  return error;
}

std::string InstalledTree::installAndShow() {
  const zuv::test::CommandResult installed = install();
  if (installed.exitStatus != 0) {
    return "cmake --install failed:\n" + installed.out + installed.err;
  }
  return showAtRealPaths();
}

Unit InstalledTree::unit(const std::string& program) {
  Unit unit;
  std::istringstream lines(
      zuv::test::readFile(std::string(kConfigDir) + "/" + program + ".service.example"));
  std::string line;
  while (std::getline(lines, line)) {
    // Later User= or Group= lines override earlier ones. For example,
    // "ExecStart=/opt/zuvane/bin/zuvdkd -c f" gives the command {"/opt/zuvane/bin/zuvdkd", "-c",
    // "f"}.
    if (line.rfind("User=", 0) == 0) unit.user = line.substr(5);
    if (line.rfind("Group=", 0) == 0) unit.group = line.substr(6);
    if (line.rfind("ExecStart=", 0) == 0) {
      std::istringstream words(line.substr(10));
      std::string word;
      while (words >> word) unit.command.push_back(word);
    }
  }
  return unit;
}

std::vector<std::string> InstalledTree::startCommand(const Unit& unit) {
  // An unknown user or group falls back to id 0.
  const passwd* user = ::getpwnam(unit.user.c_str());
  const group* grp = ::getgrnam(unit.group.c_str());
  std::vector<std::string> command = {
      "--reuid=" + std::to_string(user != nullptr ? user->pw_uid : 0),
      "--regid=" + std::to_string(grp != nullptr ? grp->gr_gid : 0), "--clear-groups"};
  command.insert(command.end(), unit.command.begin(), unit.command.end());
  return command;
}

std::string InstalledTree::configValue(const std::string& path, const std::string& key) {
  std::smatch match;
  const std::string text = zuv::test::readFile(path);
  // The key must start a line and be followed by blanks. Group 2 is the first word after it, so
  // "bindPort 1980 # port" gives "1980".
  if (!std::regex_search(text, match, std::regex("(^|\n)" + key + "[ \t]+([^ \t\r\n]+)"))) {
    return "";
  }
  return match[2];
}

std::string readmeBlock(const std::string& marker) {
  std::istringstream lines(zuv::test::readFile(std::string(ZUV_CHECKOUT) + "/README.md"));
  std::string line, block;
  bool marked = false, inside = false;
  // A marker line arms the search, the next fence opens the block, and the following fence returns
  // it. A block that is never closed gives "".
  while (std::getline(lines, line)) {
    if (inside) {
      if (line.rfind("```", 0) == 0) return block;
      block += line + "\n";
    } else if (marked && line.rfind("```", 0) == 0) {
      inside = true;
    } else if (line.find(marker) != std::string::npos) {
      marked = true;
    }
  }
  return "";
}

std::string enterPrivateMachine() {
  std::string error = zuv::test::enterPrivateNamespaces();
  // This runs after entering the namespaces, so the /tmp mount stays in the private mount
  // namespace.
  if (error.empty()) error = zuv::test::mountPrivateTmp("mode=1777", {ZUV_CHECKOUT, ZUV_BUILD_DIR});
  if (!error.empty()) return error;
  capture = new zuv::test::SyslogCapture();
  return capture->error();
}

zuv::test::SyslogCapture& systemLog() { return *capture; }

}  // namespace installtest
