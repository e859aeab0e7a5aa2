#include "support/WizardWorld.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/PrivateNamespace.h"
#include "support/ZuvaneAccount.h"

extern char** environ;

namespace zuv::test {
namespace {

// -1 until runTestsInWizardWorld opens it, and also when that open fails.
int hostNetFd = -1;
WizardWorldOptions worldOptions;
unsigned worldUid = 0;
unsigned worldGid = 0;
// The installed stand-in program, by its device and inode (it is renamed by some tests).
dev_t standInDevice = 0;
ino_t standInInode = 0;
StandInKind installedKind = StandInKind::kCompiled;

// Reads errno when called, so it must follow the failing call before anything else can set errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Mounts a fresh tmpfs over an existing directory (never creating one on the host).
std::string mountTmpfs(const char* target) {
  if (::mount("tmpfs", target, "tmpfs", 0, "mode=0755") != 0)
    return failure("tmpfs on " + std::string(target));
  return {};
}

std::string makeDirs(const std::string& path, unsigned mode = 0755) {
  // Creates each prefix that ends before a slash, searching from index 2 so the leading "/" gives
  // no empty prefix; for "/opt/zuvane/bin" it makes "/opt", "/opt/zuvane", then the whole path,
  // where find returns npos and ends the loop. EEXIST is accepted so existing parents pass.
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return failure("mkdir " + part);
  }
  return {};
}

// Adds user and group "zuvane" to copies of the account files, bind-mounted over them.
std::string addZuvaneUser() {
  ZuvaneAccount account;
  // The account copies go into /tmp/zuvworld, so this needs the folders made earlier in setup; the
  // ids are stored even when an error is returned.
  std::string error = addZuvaneAccount("/tmp/zuvworld", account);
  worldUid = account.uid;
  worldGid = account.gid;
  return error;
}

}  // namespace

std::string standInConfig(const std::string& services, int cliPort) {
  return "# Zuvane server configuration\n"
         "server = {\n"
         "\tservices = " +
         services +
         "\n"
         "\tsmtpIncoming = {\n"
         "\t\tlisteners = (\n"
         "\t\t\t{\n"
         "\t\t\t\taddress = 0.0.0.0:25\n"
         "\t\t\t}\n"
         "\t\t)\n"
         "\t}\n"
         "\tcli = {\n"
         "\t\tlisteners = (\n"
         "\t\t\t{\n"
         "\t\t\t\taddress = 127.0.0.1:" +
         std::to_string(cliPort) +
         "\n"
         "\t\t\t}\n"
         "\t\t)\n"
         "\t}\n"
         "}\n";
}

std::string setUpWizardWorld(const WizardWorldOptions& options) {
  worldOptions = options;
  std::string error;
  // /tmp comes first because the overlay's upper and work folders, the account copies and kWorkDir
  // all live under it.
  error = mountPrivateTmp("mode=0755", {options.standInSource});
  if (!error.empty()) return error;
  for (const char* dir : {"/opt", "/var/opt"}) {
    error = mountTmpfs(dir);
    if (!error.empty()) return error;
  }
  for (const char* dir :
       {"/tmp/zuvworld/upper", "/tmp/zuvworld/work", kWorkDir, "/opt/zuvane/bin",
        "/opt/zuvane/share/doc", "/var/opt/zuvane/run", "/var/opt/zuvane/domains", kStandInState}) {
    error = makeDirs(dir);
    if (!error.empty()) return error;
  }
  // Writes to /usr/sbin land in the upper folder under /tmp while the host's /usr/sbin stays the
  // lower layer; upper and work must already exist.
  if (::mount("overlay", "/usr/sbin", "overlay", 0,
              "lowerdir=/usr/sbin,upperdir=/tmp/zuvworld/upper,workdir=/tmp/zuvworld/work") != 0) {
    return failure("overlay on /usr/sbin");
  }
  error = addZuvaneUser();
  if (!error.empty()) return error;

  if (::access(options.standInSource.c_str(), R_OK) != 0) {
    return failure("read the stand-in script " + options.standInSource);
  }
  error = makeDirs("/opt/zuvane/lib");
  // The lib folder must exist before an interpreted install copies the script into it.
  if (error.empty()) error = installStandIn(StandInKind::kCompiled);
  if (!error.empty()) return error;
  if (!writeFile(kWrapper, "#!/bin/sh\nexit 0\n", 0755)) return failure("install the wrapper");
  if (!writeFile(kServerConfig, standInConfig("( smtpIncoming webadmin )", options.cliPort))) {
    return failure("write the configuration");
  }
  if (::chdir(kWorkDir) != 0) return failure("chdir");
  return {};
}

std::string installStandIn(StandInKind kind) {
  std::string program;
  if (kind == StandInKind::kCompiled) {
    // readFile gives "" both for a missing file and an empty one; both are reported as unreadable.
    program = readFile(worldOptions.standInProgram);
    if (program.empty()) return "cannot read the stand-in program " + worldOptions.standInProgram;
  } else {
    if (!writeFile(kStandInScriptCopy, readFile(worldOptions.standInSource), 0644)) {
      return failure("copy the stand-in script");
    }
    // The interpreter itself, not a wrapper that finds it.
    std::string python;
    // The printed path must end in a newline, which rules out empty or cut-off output; the newline
    // is removed below.
    if (runProgram({"python3", "-c", "import sys; print(sys.executable)"}, &python) != 0 ||
        python.empty() || python.back() != '\n') {
      return "cannot find the python3 interpreter";
    }
    python.pop_back();
    // As a launcher does: "-A" runs in the foreground, the start puts the interpreter in
    // the background and returns before it has written anything.
    std::string run = python + " -I " + kStandInScriptCopy;
    // With arguments the shell execs the interpreter in the foreground; without them it starts the
    // interpreter in the background with all output discarded and exits 0 at once, leaving the
    // server an orphaned interpreter.
    program = "#!/bin/sh\nif [ \"$#\" -gt 0 ]; then exec " + run + " \"$@\"; fi\n" + run +
              " --foreground </dev/null >/dev/null 2>&1 &\nexit 0\n";
  }
  ::unlink(kServerProgram);
  if (!writeFile(kServerProgram, program, 0755)) return failure("install the stand-in");
  struct stat installed {};
  if (::stat(kServerProgram, &installed) != 0) return failure("stat the stand-in");
  // Device and inode identify the program even after a test renames it.
  standInDevice = installed.st_dev;
  standInInode = installed.st_ino;
  installedKind = kind;
  return {};
}

int hostNetworkNamespace() { return hostNetFd; }

void resetWizardWorld() {
  stopStandIn();
  if (installedKind != StandInKind::kCompiled) {
    std::string error = installStandIn(StandInKind::kCompiled);
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  }
  ::unlink(kServerPidFile);
  // Entries are removed with unlink, so subfolders in these folders stay.
  for (const char* folder : {kStandInState, kWorkDir}) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr) continue;
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      ::unlink((std::string(folder) + "/" + entry->d_name).c_str());
    }
    ::closedir(dir);
  }
  writeFile(kServerConfig, standInConfig("( smtpIncoming webadmin )", worldOptions.cliPort));
  if (::chdir(kWorkDir) != 0) std::perror("chdir");
}

namespace {

// Gives every test of a process the world as it was set up.
class WorldReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { resetWizardWorld(); }
  void OnTestEnd(const ::testing::TestInfo&) override { stopStandIn(); }
};

}  // namespace

int runTestsInWizardWorld(int argc, char** argv, const WizardWorldOptions& options) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing returns before any namespace is entered, so it needs no privileges.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Opened before enterPrivateNamespaces so it still refers to the host's network namespace.
  hostNetFd = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  std::string error = enterPrivateNamespaces();
  if (error.empty()) error = setUpWizardWorld(options);
  if (!error.empty()) {
    std::fprintf(stderr, "cannot set up the wizard's world: %s\n", error.c_str());
    return 1;
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new WorldReset);
  return RUN_ALL_TESTS();
}

std::vector<std::string> standInCommands() {
  std::vector<std::string> lines;
  // One command per line; a missing log gives an empty vector.
  std::istringstream in(readFile(std::string(kStandInState) + "/commands.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void clearStandInCommands() { writeFile(std::string(kStandInState) + "/commands.log", ""); }

void setStandInFailures(const std::vector<std::string>& commands) {
  std::string text;
  // One command per line; an empty list writes an empty file.
  for (const std::string& command : commands) text += command + "\n";
  writeFile(std::string(kStandInState) + "/fail", text);
}

int runProgram(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    if (::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  }
  pid_t child = 0;
  int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    ::close(pipeFds[1]);
    if (spawned == 0) {
      char buffer[4096];
      ssize_t got;
      while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, got);
    }
    ::close(pipeFds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  // waitpid is retried after a signal interrupts it; any other error gives -1.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal also yields -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool processRunning(int pid) {
  // Signal 0 only probes: it fails when the process is gone or may not be signalled.
  if (::kill(pid, 0) != 0) return false;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The stat line reads "pid (comm) state ...", and comm may itself contain ')', so the last ')'
  // is used; the state letter sits two characters after it. An unreadable or short line counts as
  // running.
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

bool isStandIn(int pid) {
  // A missing or garbled pid file gives 0 via atoi, and kill(0, ...) would signal the whole
  // process group, so 0 and 1 are refused.
  if (pid <= 1) return false;
  struct stat program {};
  std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  if (::stat(exe.c_str(), &program) == 0 && program.st_dev == standInDevice &&
      program.st_ino == standInInode) {
    return true;
  }
  // The interpreter's command line names the script: "python3 -I <script> ...". The same
  // path is the script of every other world on the host: only a process of this world's
  // mount namespace is this world's.
  struct stat ours {};
  struct stat theirs {};
  if (::stat("/proc/self/ns/mnt", &ours) != 0 ||
      ::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &theirs) != 0 ||
      ours.st_ino != theirs.st_ino) {
    return false;
  }
  // cmdline separates arguments with NUL, so appending '\0' matches the script path only as a
  // whole argument.
  std::string command = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  return command.find(std::string(kStandInScriptCopy) + '\0') != std::string::npos;
}

void stopStandIn(int graceMs) {
  std::vector<int> pids = {std::atoi(readFile(kServerPidFile).c_str())};
  std::istringstream starts(readFile(std::string(kStandInState) + "/starts"));
  for (std::string line; std::getline(starts, line);) pids.push_back(std::atoi(line.c_str()));
  std::vector<int> running;
  for (int pid : pids) {
    // Only processes that pass all three checks are waited for below.
    if (isStandIn(pid) && processRunning(pid) && ::kill(pid, SIGTERM) == 0) running.push_back(pid);
  }
  // SIGKILL once the grace time has passed; give up waiting after twice that.
  for (int waited = 0; waited < 2 * graceMs; waited += 20) {
    bool any = false;
    for (int pid : running) {
      if (!processRunning(pid)) continue;
      any = true;
      if (waited == graceMs) ::kill(pid, SIGKILL);
    }
    if (!any) return;
    ::usleep(20 * 1000);
  }
}

// Both ids stay 0 until setUpWizardWorld has added the account.
unsigned zuvaneUid() { return worldUid; }
unsigned zuvaneGid() { return worldGid; }

}  // namespace zuv::test
