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

#include "setup/ops/AdminAddress.h"
#include "setup/ops/ScratchFile.h"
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

// Reads the pid file into serverPid; false when it cannot be opened or is not a regular
// file (a FIFO there would hold the wizard up until someone writes to it).
[[nodiscard]] bool readPidFile() {
  int fd = ::open(osPathTable[currentOs].pidFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  FILE* in = nullptr;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (in = ::fdopen(fd, "r")) == nullptr) {
    ::close(fd);
    return false;
  }
  char buffer[kPieceChars + 1];
  long value = 0;
  if (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    errno = 0;
    value = std::strtol(buffer, nullptr, 10);
    if (errno == ERANGE || value > 0x7fffffffL || value < -0x7fffffffL) value = 0;
  }
  std::fclose(in);
  serverPid = static_cast<int>(value);
  return true;
}

// True while `pid` names a process that has not ended; a zombie (ended, not yet
// collected by its parent) counts as ended.
bool processAlive(int pid) {
  if (pid <= 1) return false;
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
// it ran, 1 when it could not be started, -1 when the wait was interrupted.
[[nodiscard]] int runAndWait(const char* program, char* const argv[], int& status) {
  if (serverWaitInterrupted) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 1;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 1;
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
  if (heldProcess.pid() != serverPid || heldProcess.ended()) {
    // No handler signals the old descriptor while it is given back.
    heldServerDescriptor = -1;
    heldProcess = ServerProcess(serverPid > 1 ? serverPid : 0, serverProgramPath());
    heldServerDescriptor = heldProcess.signalDescriptor();
  }
  return heldProcess;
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

int stopServer() {
  if (serverPid <= 1) return 0;
  const ServerProcess& process = serverProcess();
  switch (process.kind()) {
    case ServerProcess::Kind::kGone:
      return 0;
    case ServerProcess::Kind::kOther:
      logWizardError("Not stopping process %d named by %s: %s", serverPid,
                     osPathTable[currentOs].pidFile, process.refusal().c_str());
      return 1;
    case ServerProcess::Kind::kServer:
      break;
  }
  if (process.signal(SIGTERM) == 0) return 0;
  return errno == ESRCH ? 0 : 1;
}

int startServer() {
  wizardStartedServer = 1;
  // The shell runs the command line as system() would, but the wait for it can be
  // interrupted (system() would ignore the interrupt key until the shell ends).
  std::string command = serverProgramPath() + " >> /dev/null";
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, command.data(), nullptr};
  int status = 0;
  int ran = runAndWait(shell, argv, status);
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
  if (readPidFile() && stopServer() != 0) return fail(PasswordStepFailure::kOldServerRunning);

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
