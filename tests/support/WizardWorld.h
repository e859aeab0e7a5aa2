// The setup wizard's world inside the test process's private namespaces: tmpfs on /tmp,
// /opt and /var/opt, an overlay on /usr/sbin, a user and group "zuvane" in bind-mounted
// copies of /etc/passwd and /etc/group, and the mail server stand-in (the program
// zuvane_standin, which runs tests/support/mailserver/zuvane_standin.py) installed at
// /opt/zuvane/bin/zuvane with its configuration file. Nothing outside the namespaces
// changes.
#pragma once

#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace zuv::test {

struct WizardWorldOptions {
  std::string standInSource;   // path of zuvane_standin.py in the source tree
  std::string standInProgram;  // path of the built zuvane_standin, which runs it
  int cliPort = 7000;          // port of the cli listener in the stand-in's configuration
};

// Paths of the world (the Linux installation of the mail server).
inline constexpr const char* kServerProgram = "/opt/zuvane/bin/zuvane";
inline constexpr const char* kServerConfig = "/var/opt/zuvane/run/zuvane.cfg";
inline constexpr const char* kServerPidFile = "/var/opt/zuvane/run/zuvane.pid";
inline constexpr const char* kStandInState = "/var/opt/zuvane/standin";
inline constexpr const char* kWrapper = "/opt/zuvane/bin/sendmail";
// The wizard's working directory inside the world.
inline constexpr const char* kWorkDir = "/tmp/zuvworld/cwd";

// The shapes of server program the world can install at kServerProgram: the compiled
// stand-in (its server process runs the installed program), or a launcher script that
// starts the stand-in script under the python3 interpreter in the background and returns
// at once (its server process is the interpreter, a child of nobody who waits for it).
enum class StandInKind { kCompiled, kInterpreted };

// Where the launcher finds the stand-in script.
inline constexpr const char* kStandInScriptCopy = "/opt/zuvane/lib/zuvane_standin.py";

// Installs the stand-in of `kind` at kServerProgram (every test starts with the compiled
// one). Returns "" on success, or the reason it failed.
std::string installStandIn(StandInKind kind);

// Builds the world and changes into kWorkDir. Call after enterPrivateNamespaces(), once
// per process. Returns "" on success, or the reason it failed.
std::string setUpWizardWorld(const WizardWorldOptions& options);

// Stops a running stand-in and puts its state, pid file, configuration file and the
// working directory back as setUpWizardWorld left them.
void resetWizardWorld();

// For a custom main(): enters the private namespaces (remembering the host's network
// namespace), builds the world and runs every test, each in a freshly reset world (and
// with the stand-in stopped after it). Listing tests needs no world.
int runTestsInWizardWorld(int argc, char** argv, const WizardWorldOptions& options);

// A descriptor of the host's network namespace opened before the private one was
// entered by runTestsInWizardWorld, or -1.
int hostNetworkNamespace();

// The stand-in's configuration file text with the given services line and cli port.
std::string standInConfig(const std::string& services, int cliPort);

// The commands the stand-in received, one per element, in order.
std::vector<std::string> standInCommands();
// Forgets the record of commands.
void clearStandInCommands();
// Makes these commands (or prefixes ending in '*') fail from now on; {} clears.
void setStandInFailures(const std::vector<std::string>& commands);

// Runs a program (no shell) and waits; returns its exit status, or -1.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Stops every running stand-in server: the one its pid file names and every one its
// starts were recorded for (SIGTERM, then SIGKILL after `graceMs`), and waits until they
// are gone. A process that is not the installed stand-in program is never signalled, also
// when the pid file names it.
void stopStandIn(int graceMs = 3000);

// True when process `pid` runs the installed stand-in program (whatever name it has now),
// or is the interpreter that runs the stand-in script for the launcher, in this world.
bool isStandIn(int pid);

// True while the process exists and is not a zombie (an orphan whose new parent has not
// collected it yet).
bool processRunning(int pid);

// uid and gid of the user "zuvane" of the world.
unsigned zuvaneUid();
unsigned zuvaneGid();

}  // namespace zuv::test
