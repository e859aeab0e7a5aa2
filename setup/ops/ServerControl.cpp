#include "setup/ops/ServerControl.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "setup/ops/AdminAddress.h"
#include "setup/ops/Descriptor.h"
#include "setup/ops/ProcessTree.h"
#include "setup/ops/ScratchFile.h"
#include "setup/ops/ServerFolderFile.h"
#include "setup/ops/WizardLog.h"
#include "setup/ops/zuv_help.h"

extern char** environ;

int serverPid = 0;
volatile sig_atomic_t wizardStartedServer = 0;
int serverStopWaitSeconds = 30;
volatile sig_atomic_t serverWaitInterrupted = 0;

namespace {

// The process serverPid named when it was last looked at, and the pidfd by which a
// signal handler may stop it (-1 unless it is the server).
ServerProcess heldProcess;
volatile sig_atomic_t heldServerDescriptor = -1;
uid_t heldOwner = static_cast<uid_t>(-1);  // the pid file's owner it was judged for
bool heldStarted = false;                  // judged after the wizard started the server

// Lines of the server's files are handled in pieces of at most this many characters.
constexpr int kPieceChars = 255;

// A sleep is cut into slices of this length, so that an interrupt that came just before
// a slice began is seen at the latest when it ends.
constexpr int kSliceMilliseconds = 50;
// How often the end of a child program is looked for.
constexpr int kChildPollMilliseconds = 10;

// Reads the next piece of a line (its line feed included when it fits).
bool readPiece(FILE* in, std::string& line) {
  char buffer[kPieceChars + 1];
  if (std::fgets(buffer, sizeof buffer, in) == nullptr) return false;
  line = buffer;
  return true;
}

// The owner of the pid file last read; (uid_t)-1 until one was read.
uid_t pidFileOwner = static_cast<uid_t>(-1);

// The start time (clock ticks after boot) of the shell that ran the server's start; what
// descends from the wizard and started no earlier descends from that start. Unset (the
// largest value, which nothing reaches) until the start ran.
unsigned long long serverStartTicks = ~0ULL;

// Whether the wizard may stop `process` (held by serverProcess()): before the wizard
// started the server, on the pid file's word (ServerProcess::kind); from then on only a
// process that descends from that start. Else false with the reason in `why`.
bool mayStop(const ServerProcess& process, std::string& why) {
  if (wizardStartedServer) return process.descendsFromSelf(serverStartTicks, why);
  if (process.kind() == ServerProcess::Kind::kServer) return true;
  why = process.kind() == ServerProcess::Kind::kGone ? "it has ended" : process.refusal();
  return false;
}

// Why the last read of the pid file found none, so that a reason is logged once and not
// at every poll of a wait.
std::string lastPidFileReason;

void notePidFileReason(const std::string& reason) {
  if (reason == lastPidFileReason) return;
  lastPidFileReason = reason;
  if (!reason.empty()) {
    logWizardError("No pid file at %s: %s", osPathTable[currentOs].pidFile, reason.c_str());
  }
}

// Reads the pid file into serverPid and its owner into pidFileOwner; false when there is
// none. It is walked to from the server's folder, none of its folders through a link, and
// opened without following a link, without waiting and without becoming the controlling
// terminal: only a regular file is read, whatever the server's account puts there (a
// link, a device, a FIFO) is no pid file, and the log says why.
[[nodiscard]] bool readPidFile() {
  ServerFolderFile place(osPathTable[currentOs].pidFile, osPathTable[currentOs].baseDir, true);
  if (!place.found()) {
    notePidFileReason(place.refusal());
    return false;
  }
  Descriptor file(::openat(place.folderDescriptor(), place.fileName().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    int error = errno;
    // No file is the usual answer of a stopped server: nothing to log.
    notePidFileReason(error == ENOENT  ? ""
                      : error == ELOOP ? "it is a symbolic link"
                                       : std::strerror(error));
    return false;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    notePidFileReason(std::strerror(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    notePidFileReason("it is not a regular file");
    return false;
  }
  char buffer[kPieceChars + 1];
  ssize_t got = ::read(file.get(), buffer, kPieceChars);
  if (got < 0) {
    notePidFileReason(std::strerror(errno));
    return false;
  }
  buffer[got] = '\0';
  // Only the first line counts.
  if (char* end = std::strchr(buffer, '\n')) end[1] = '\0';
  notePidFileReason("");
  errno = 0;
  long value = std::strtol(buffer, nullptr, 10);
  if (errno == ERANGE || value > 0x7fffffffL || value < -0x7fffffffL) value = 0;
  serverPid = static_cast<int>(value);
  pidFileOwner = info.st_uid;
  return true;
}

// True while `pid` names a process that has not ended; a zombie (ended, not yet
// collected by its parent) counts as ended.
bool processAlive(int pid) {
  if (pid <= 1) return false;
  // A child of the wizard's that has ended is collected first (the wizard is the child
  // subreaper: a server it started becomes its child).
  ProcessTree::reapEndedChildren();
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* in = std::fopen(path, "re");
  if (in == nullptr) return true;
  char buffer[512];
  size_t got = std::fread(buffer, 1, sizeof buffer - 1, in);
  std::fclose(in);
  buffer[got] = '\0';
  const char* close = std::strrchr(buffer, ')');
  return close == nullptr || close[1] == '\0' || close[2] != 'Z';
}

// Waits for `child` to end. False when the wait was interrupted or failed; the child
// then runs on unwaited.
[[nodiscard]] bool waitForChild(pid_t child, int& status) {
  for (;;) {
    pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return true;
    if (ended < 0 && errno != EINTR) return false;
    if (!pauseUnlessInterrupted(kChildPollMilliseconds)) return false;
  }
}

// Starts `program` with `argv` (standard output to /dev/null) and waits for it. 0 when
// it ran, 1 when it could not be started, -1 when the wait was interrupted. `started`
// (when given) gets the start time of the process, read while it cannot yet have been
// collected.
[[nodiscard]] int runAndWait(const char* program, char* const argv[], int& status,
                             unsigned long long* started = nullptr) {
  if (serverWaitInterrupted) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 1;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 1;
  ProcessTree::Facts facts;
  if (started != nullptr && ProcessTree::factsOf(-1, child, facts)) *started = facts.started;
  return waitForChild(child, status) ? 0 : -1;
}

}  // namespace

bool pauseUnlessInterrupted(int milliseconds) {
  while (!serverWaitInterrupted) {
    if (milliseconds <= 0) return true;
    int slice = milliseconds < kSliceMilliseconds ? milliseconds : kSliceMilliseconds;
    timespec pause{0, slice * 1000000L};
    // An interrupt ends the slice early (EINTR); the loop then sees the flag.
    ::nanosleep(&pause, nullptr);
    milliseconds -= slice;
  }
  return false;
}

std::string serverProgramPath() {
  std::string path = osPathTable[currentOs].serverBinary;
  while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
  return path;
}

const ServerProcess& serverProcess() {
  if (heldProcess.pid() != serverPid || heldOwner != pidFileOwner || heldProcess.ended()) {
    // No handler signals the old descriptor while it is given back.
    heldServerDescriptor = -1;
    heldProcess = ServerProcess(serverPid > 1 ? serverPid : 0, pidFileOwner);
    heldOwner = pidFileOwner;
    heldStarted = wizardStartedServer != 0;
    std::string why;
    heldServerDescriptor = mayStop(heldProcess, why) ? heldProcess.descriptor() : -1;
  } else if (wizardStartedServer && !heldStarted) {
    // Since the start, only a process of that start is the server.
    heldStarted = true;
    std::string why;
    heldServerDescriptor = mayStop(heldProcess, why) ? heldProcess.descriptor() : -1;
  }
  return heldProcess;
}

bool startedServerOwnsPeerOf(int connection, std::string& reason) {
  const ServerProcess& process = serverProcess();
  return process.descendsFromSelf(serverStartTicks, reason) &&
         process.ownsPeerOf(connection, reason);
}

void signalServerFromHandler(int signal) {
  int descriptor = heldServerDescriptor;
  if (descriptor >= 0) (void)signalThroughPidfd(descriptor, signal);
}

int readServerPid() {
  if (!readPidFile()) return -1;
  (void)serverProcess();  // held from now on, for a stop from a signal handler too
  return serverPid;
}

namespace {

// Longest wait, in milliseconds, for what the wizard's start left running to end after
// it was told to stop.
constexpr int kStartedStopMilliseconds = 10000;

// Stops what the wizard's start of the server left running: the server the pid file
// names when it descends from that start, and once that has ended (or when none is
// named yet, as just after the start) every other process that descends from it; then
// waits for them to end, collecting them. 0 when nothing of the start runs any more, 1
// when something still runs after the bound (logged).
int stopStartedServer() {
  std::vector<ServerProcess> signalled;
  bool namedSignalled = false;
  for (int waited = 0;; waited += kSliceMilliseconds) {
    ProcessTree::reapEndedChildren();
    std::vector<int> live = ProcessTree::liveDescendants(serverStartTicks);
    if (live.empty()) return 0;
    if (waited >= kStartedStopMilliseconds) {
      logWizardError("The server started by the wizard did not stop: %zu of its processes still "
                     "run, process %d among them",
                     live.size(), live.front());
      return 1;
    }
    (void)readPidFile();
    const ServerProcess& named = serverProcess();
    std::string why;
    if (serverPid > 1 && mayStop(named, why)) {
      if (!namedSignalled) (void)signalThroughPidfd(named.descriptor(), SIGTERM);
      namedSignalled = true;
    } else {
      for (int pid : live) {
        bool already = false;
        for (const ServerProcess& held : signalled) already = already || held.pid() == pid;
        if (already) continue;
        ServerProcess process(pid, 0);
        std::string reason;
        if (!process.descendsFromSelf(serverStartTicks, reason)) continue;
        (void)signalThroughPidfd(process.descriptor(), SIGTERM);
        signalled.push_back(std::move(process));
      }
    }
    // Not cut short by the interrupt: this wait is part of the way out.
    timespec pause{0, kSliceMilliseconds * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

namespace {

// Stops the server the pid file names on the pid file's word (see stopServer).
int stopNamedServer() {
  if (serverPid <= 1) return 0;
  const ServerProcess& process = serverProcess();
  std::string why;
  if (process.kind() == ServerProcess::Kind::kGone) return 0;
  if (process.kind() != ServerProcess::Kind::kServer) {
    logWizardError("Not stopping process %d named by %s: %s", serverPid,
                   osPathTable[currentOs].pidFile, process.refusal().c_str());
    return 1;
  }
  if (process.signal(SIGTERM) == 0) return 0;
  return errno == ESRCH ? 0 : 1;
}

}  // namespace

int stopServer() {
  ProcessTree::reapEndedChildren();
  if (wizardStartedServer) return stopStartedServer();
  return stopNamedServer();
}

int startServer() {
  // What the program leaves running in the background stays the wizard's descendant, so
  // that the server is known by its descent from this start.
  if (!ProcessTree::becomeSubreaper()) {
    logWizardError("Not starting the server: the wizard cannot keep what it starts (%s)",
                   std::strerror(errno));
    return 1;
  }
  wizardStartedServer = 1;
  // The shell runs the command line as system() would, but the wait for it can be
  // interrupted (system() would ignore the interrupt key until the shell ends).
  std::string command = serverProgramPath() + " >> /dev/null";
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, command.data(), nullptr};
  int status = 0;
  int ran = runAndWait(shell, argv, status, &serverStartTicks);
  // A start whose time could not be read: every descendant counts as of the start.
  if (serverStartTicks == ~0ULL) serverStartTicks = 0;
  if (ran < 0) {
    // What the shell may have started yet: its pid, when written, lets an abort stop it.
    // No pid file yet leaves nothing to stop.
    (void)readServerPid();
    return 1;
  }
  if (ran != 0) return 1;
  // 127 is the shell's answer when it could not run the program at all.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return 1;
  return 0;
}

int runAdminPasswordCommand(const char* password) {
  std::string program = serverProgramPath();
  char option[] = "-A";
  std::string secret = password;
  char* argv[] = {program.data(), option, secret.data(), nullptr};
  int status = 0;
  int ran = runAndWait(program.c_str(), argv, status);
  std::fill(secret.begin(), secret.end(), '\0');
  if (ran != 0) return 1;
  // A program that ends with another status, or by a signal, has not set the password.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
}

int setAdminPassword(const char* password, PasswordStepFailure* why) {
  auto fail = [why](PasswordStepFailure reason) {
    if (why != nullptr) *why = serverWaitInterrupted ? PasswordStepFailure::kInterrupted : reason;
    return 1;
  };
  if (why != nullptr) *why = PasswordStepFailure::kNone;
  // The server that runs before this step is judged on the pid file's word.
  if (readPidFile() && stopNamedServer() != 0) {
    return fail(PasswordStepFailure::kOldServerRunning);
  }

  int waited = 0;
  while (readPidFile() && processAlive(serverPid)) {
    if (waited >= serverStopWaitSeconds || !pauseUnlessInterrupted(1000)) {
      return fail(PasswordStepFailure::kOldServerRunning);
    }
    ++waited;
  }
  serverPid = 0;

  char* login = osPathTable[currentOs].loginPassword;
  std::strncpy(login, password, OsPaths::kTextChars);
  login[OsPaths::kTextChars] = '\0';

  int ran = runAdminPasswordCommand(password);
  if (ran == 1) return fail(PasswordStepFailure::kProgramNotRun);
  if (ran != 0) return fail(PasswordStepFailure::kProgramFailed);
  // Without "cli" among its services the server would start without the interface the
  // next steps need: it is not started then.
  if (editServerConfig(osPathTable[currentOs].configFile) != 0) {
    return fail(PasswordStepFailure::kConfigNotEdited);
  }
  // A listener that is there before the server starts is another program's: the login
  // would hand it the admin password.
  int probed = cliHost[0] != '\0' ? probePortNow(cliHost, cliPort & 0xffff) : 1;
  if (probed == 0 || probed == ETIMEDOUT) {
    logWizardError("Not starting the server: another program listens on its administration "
                   "port %s:%d",
                   cliHost, cliPort & 0xffff);
    return fail(PasswordStepFailure::kCliPortBusy);
  }
  if (startServer() != 0) return fail(PasswordStepFailure::kServerNotStarted);
  // Not judged: the pid file may not be written yet; the login waits for it.
  (void)readServerPid();
  return 0;
}

int editServerConfig(const char* path, const char* serverFolder) {
  ScratchFile scratch(path,
                      serverFolder != nullptr ? serverFolder : osPathTable[currentOs].baseDir);
  if (!scratch.isOpen()) return 1;
  FILE* in = scratch.in();
  FILE* out = scratch.out();
  std::string line;
  bool servicesSeen = false;
  while (readPiece(in, line)) {
    if (!isNotComment(line)) {
      std::fputs(line.c_str(), out);
      continue;
    }
    if (!servicesSeen) {
      if (ensureCliService(line) == 0) servicesSeen = true;
      std::fputs(line.c_str(), out);
      continue;
    }
    std::fputs(line.c_str(), out);
    if (configKey(line) != "cli") continue;
    // Inside a cli block only keys count: find its listeners, then their address.
    bool listeners = false;
    while (readPiece(in, line)) {
      std::fputs(line.c_str(), out);
      if (configKey(line) == "listeners") {
        listeners = true;
        break;
      }
    }
    if (!listeners) break;
    while (readPiece(in, line)) {
      std::fputs(line.c_str(), out);
      if (configKey(line) == "address") {
        readCliAddress(line);
        break;
      }
    }
  }
  return scratch.replace() == 0 ? 0 : 1;
}

int ensureCliService(std::string& line) {
  std::size_t equals = std::string::npos;
  if (configKey(line, &equals) != "services") return 1;
  std::string listed;
  for (std::size_t i = equals + 1; i < line.size() && line[i] != ')'; ++i) {
    char c = line[i];
    if (c == '\n' || c == '\t' || c == '(' || c == '=') continue;
    listed += c;
  }
  if (listed.find("cli") != std::string::npos) return 0;
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  line.replace(close, std::string::npos, " cli )\n");
  return 0;
}

void readCliAddress(const std::string& line) {
  std::size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  std::string value;
  for (std::size_t i = equals; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '=') continue;
    value += c;
  }
  std::size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0 || colon > sizeof cliHost - 1) return;
  std::size_t digitsEnd = colon + 1;
  long port = 0;
  while (digitsEnd < value.size() && isDigit(value[digitsEnd])) {
    if (port <= 0xfffff) port = port * 10 + (value[digitsEnd] - '0');
    ++digitsEnd;
  }
  if (digitsEnd == colon + 1) return;
  std::memcpy(cliHost, value.data(), colon);
  cliHost[colon] = '\0';
  cliPort = static_cast<int>(port);
}

std::string configKey(const std::string& line, std::size_t* equalsAt) {
  std::size_t equals = line.find('=');
  if (equalsAt != nullptr) *equalsAt = equals;
  if (equals == std::string::npos) return {};
  std::string key;
  for (std::size_t i = 0; i < equals; ++i) {
    if (line[i] != ' ' && line[i] != '\t') key += line[i];
  }
  return key;
}

int isNotComment(const std::string& line) { return line.find('#') == std::string::npos ? 1 : 0; }
