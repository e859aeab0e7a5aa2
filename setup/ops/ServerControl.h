// Control of the locally installed mail server outside its administration interface:
// its pid file, stopping it, starting it, setting its admin password with "-A", and the
// edit of its configuration file that turns the administration interface ("cli") on and
// tells the administration client where it listens. Paths come from osPathTable[currentOs].
#pragma once

#include <cstddef>
#include <string>

// Pid of the running server as last read from its pid file; 0 when none is known.
extern int serverPid;

// Longest wait, in seconds, of setAdminPassword for the old server to end (polled once a
// second). Default 30.
extern int serverStopWaitSeconds;

// Reads the leading decimal number of the pid file's first line into serverPid and
// returns it. Returns -1 and leaves serverPid alone when the pid file cannot be opened.
int readServerPid();

// Sends SIGTERM to serverPid when it is above 1. Returns 0 when nothing needed stopping
// or the signal was sent (a vanished process counts as stopped), 1 when sending failed.
int stopServer();

// Starts the server program through the shell ("<program> >> /dev/null") and waits for
// the shell. Returns 1 only when the command could not be run, else 0.
int startServer();

// Runs the server program directly (no shell) with "-A" and `password`, standard output
// to /dev/null, and waits for it. Returns 1 only when it could not be started.
int runAdminPasswordCommand(const char* password);

// Stops a running server and waits for it to end, sets the admin password (also as the
// administration login password), edits the configuration file and starts the server.
// Returns 0, or 1 when the old server did not end or the program could not be run.
int setAdminPassword(const char* password);

// Rewrites the configuration file at `path` in place so that "cli" is among its services,
// and sets cliHost/cliPort from the address line of its cli block. Returns 0, or 1 when
// the file or the scratch file cannot be opened (then nothing is changed).
int editServerConfig(const char* path);

// 1 when `line` is not the services line. Otherwise 0, after adding " cli )" in place of
// its last ')' when its service list lacks "cli".
int ensureCliService(std::string& line);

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
