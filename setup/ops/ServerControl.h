// Control of the locally installed mail server outside its administration interface:
// its pid file, stopping it, starting it, setting its admin password with "-A", and the
// edit of its configuration file that turns the administration interface ("cli") on and
// tells the administration client where it listens. Paths come from osPathTable[currentOs].
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

#include "setup/ops/ServerProcess.h"

// Pid of the running server as last read from its pid file; 0 when none is known. The
// pid file belongs to the server's account: the number is a hint, acted on only through
// serverProcess().
extern int serverPid;

// Set (to 1) once startServer() runs the server program, never cleared: from then on
// every way out of the wizard but its summary stops the server and says that the
// configuration is incomplete.
extern volatile sig_atomic_t wizardStartedServer;

// The process serverPid names, held through a pidfd and judged (ServerProcess) for the
// owner of the pid file it was read from: taken anew when serverPid or that owner has
// changed or the process held has ended.
const ServerProcess& serverProcess();

// True when the process serverPid names descends from the wizard's start of the server
// and holds the socket at the other end of the connected TCP socket `connection`: the
// server that the wizard started, and no one else, gets what is sent there. Else false
// with the reason in `reason`.
[[nodiscard]] bool startedServerOwnsPeerOf(int connection, std::string& reason);

// From a signal handler: sends `signal` to the process serverProcess() last found to be
// one the wizard may stop (see stopServer), with async-signal-safe calls only; nothing
// when none was.
void signalServerFromHandler(int signal);

// Longest wait, in seconds, of setAdminPassword for the old server to end (polled once a
// second). Default 30.
extern int serverStopWaitSeconds;

// Set (to 1) by the wizard's interrupt handler, never cleared: from then on every wait
// for the server (its replies and the connect to it, its start, the end of the old
// server, the pid file, the "-A" run) gives up at once and reports a failure, so that
// the caller gets back to the wizard's abort without delay.
extern volatile sig_atomic_t serverWaitInterrupted;

// Sleeps `milliseconds` in short slices. False, at once, when serverWaitInterrupted is
// set before or during the sleep; true after the whole sleep.
[[nodiscard]] bool pauseUnlessInterrupted(int milliseconds);

// Reads the leading decimal number of the pid file's first line into serverPid, takes
// hold of the process it names (serverProcess()) and returns it. The file is walked to
// from the server's folder (ServerFolderFile) and opened with O_NOFOLLOW, O_NONBLOCK and
// O_NOCTTY. Returns -1 and leaves serverPid alone when there is no pid file: none, or
// what is there is not a regular file (a link, a device, a FIFO: never opened through,
// never waited on), which the log says once.
[[nodiscard]] int readServerPid();

// Before the wizard has started the server: sends SIGTERM to serverPid when it is above
// 1, through serverProcess(), and only when the pid file's owner could signal that
// process itself (its real or saved user id is the owner's, or the file belongs to root)
// and it is neither the wizard nor one of its ancestors. Returns 0 when nothing needed
// stopping or the signal was sent (a vanished process counts as stopped), 1 when it is
// another process (logged, with the reason) or sending failed.
// Once the wizard has started the server: stops what that start left running (the
// process the pid file names when it descends from the start, else every process that
// does) and waits up to 10 s for it to end; 0 when nothing of it runs any more, else 1.
// Ended children of the wizard are collected first.
[[nodiscard]] int stopServer();

// Makes the wizard the child subreaper, then starts the server program through the shell
// ("<program> >> /dev/null") and waits for the shell. Returns 1 when the command could not be run or the wait was interrupted
// (the pid file is read first then, so that an abort can stop what was started), else 0.
[[nodiscard]] int startServer();

// Runs the server program directly (no shell) with "-A" and `password`, standard output
// to /dev/null, and waits for it. Returns 0 when it ran and exited with status 0, 1 when
// it could not be started or the wait was interrupted, 2 when it exited otherwise.
[[nodiscard]] int runAdminPasswordCommand(const char* password);

// Why setAdminPassword failed.
enum class PasswordStepFailure {
  kNone,
  kOldServerRunning,  // the old server did not end within the bound
  kProgramNotRun,     // the server program could not be run for "-A"
  kProgramFailed,     // the "-A" run ended with a status other than 0
  kConfigNotEdited,   // the configuration file could not be edited
  kServerNotStarted,  // the start of the server could not be run
  kInterrupted,       // the interrupt key ended a wait
  kCliPortBusy,       // another program listens on the administration port
};

// Stops a running server and waits for it to end, sets the admin password (also as the
// administration login password), edits the configuration file and starts the server;
// a step that fails ends it, and the server is started only after a successful edit and
// only while nothing else listens on its administration port (a probe connects there).
// Returns 0, or 1 with the reason in `why` (when given).
[[nodiscard]] int setAdminPassword(const char* password, PasswordStepFailure* why = nullptr);

// Replaces the configuration file at `path` by a copy in which "cli" is among the
// services (keeping its owner, group and permission bits), and sets cliHost/cliPort from
// the address line of its cli block. The file is walked to from `serverFolder` (the
// server's folder, OsPaths::baseDir of currentOs when not given) and replaced relative to
// the folder walked to (ScratchFile). Returns 0, or 1 when the path leads outside that
// folder or through a link, the file is not a regular file (a link, a FIFO, a directory)
// or has a second name, cannot be read, or its replacement cannot be written whole; then
// the file is left as it was and the reason, naming the path, goes to the system log.
[[nodiscard]] int editServerConfig(const char* path, const char* serverFolder = nullptr);

// 1 when `line` is not the services line. Otherwise 0, after adding " cli )" in place of
// its last ')' when its service list lacks "cli".
[[nodiscard]] int ensureCliService(std::string& line);

// Takes host and port from an address line ("address = host:port") into cliHost and
// cliPort; a value without host, ':' or port leaves them as they were.
void readCliAddress(const std::string& line);

// The text before the line's first '=' without blanks and tabs ("" without '=');
// `equalsAt` (when given) gets the position of that '=' or std::string::npos.
std::string configKey(const std::string& line, std::size_t* equalsAt = nullptr);

// 0 when the line holds a '#' anywhere (a comment line), else 1.
int isNotComment(const std::string& line);

// The server program's path without trailing blanks.
std::string serverProgramPath();
