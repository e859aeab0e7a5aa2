// An installation of this build as `make install` makes it: `cmake --install` into a
// temporary DESTDIR, which can then be shown at its real paths (/opt/zuvane and
// /etc/opt/zuvane, on tmpfs over /opt and /etc/opt) inside the test's private mount
// namespace, with the user and group "zuvane" that the units name. The host's files never
// change. Also the private machine the tests run on (network, /tmp and system log).
#pragma once

#include <string>
#include <vector>

#include "support/CommandRunner.h"
#include "support/DaemonProcess.h"
#include "support/SyslogCapture.h"
#include "support/ZuvaneAccount.h"

namespace installtest {

// Where the installed programs and the daemons' files are.
inline constexpr const char* kPrefix = "/opt/zuvane";
inline constexpr const char* kConfigDir = "/etc/opt/zuvane";

// What an installed systemd unit says about starting its daemon.
struct Unit {
  std::string user;                  // User=
  std::string group;                 // Group=
  std::vector<std::string> command;  // ExecStart=, split at blanks
};

class InstalledTree {
 public:
  InstalledTree() = default;

  // Runs `cmake --install` of this build into the DESTDIR with the prefix /opt/zuvane, as
  // make install does; its exit status and output.
  zuv::test::CommandResult install() const;
  // `path` under the DESTDIR.
  std::string staged(const std::string& path) const { return dest.path() + path; }
  // Shows the installation at /opt/zuvane and /etc/opt/zuvane and makes sure the user and
  // group "zuvane" exist. "" or the reason it failed.
  std::string showAtRealPaths();
  // install(), then showAtRealPaths(): "" or the reason it failed (with cmake's output).
  std::string installAndShow();
  const zuv::test::ZuvaneAccount& account() const { return zuvane; }

  // The unit installed for `program`, read from /etc/opt/zuvane (after showAtRealPaths).
  static Unit unit(const std::string& program);
  // The command that starts `unit` as systemd does: setpriv to the unit's user and group
  // (no supplementary groups), then the unit's ExecStart.
  static std::vector<std::string> startCommand(const Unit& unit);
  // The value of `key` in the configuration file at `path` ("" when it is not there).
  static std::string configValue(const std::string& path, const std::string& key);

 private:
  zuv::test::TempDir dest;
  zuv::test::ZuvaneAccount zuvane;
};

// The text of the first fenced block of README.md after the line that holds `marker`
// ("" when there is none).
std::string readmeBlock(const std::string& marker);

// Moves the (single-threaded) test process into private mount, network and UTS
// namespaces with a /tmp and a system-log socket of their own; the checkout and the
// build stay reachable. "" or the reason it failed.
std::string enterPrivateMachine();
// What the processes of the test sent to the system log.
zuv::test::SyslogCapture& systemLog();

}  // namespace installtest
