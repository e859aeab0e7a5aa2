// Client of the mail server's command-line administration interface over TCP: line
// transport, judging of replies, connection and login as "admin", and the two commands
// whose replies carry data (the listener table and the filters-file attribute).
// Texts returned belong to the caller. Passwords sent here are never logged. Waits for the
// server have no time limit but end at once when an interrupt is pending
// (serverWaitInterrupted, ServerControl.h). A reply is always read up to its prompt, or
// the connection is closed (cliSocket -1), so that no command is judged by an earlier
// command's reply.
#pragma once

#include <optional>
#include <string>

#include "setup/ops/AdminAddress.h"

// The connection opened by cliLogin (or cliConnect); -1 while not connected and after a
// reply or a command broke off half way (the connection was closed then).
extern int cliSocket;
// Seconds cliConnect waits before connecting (the freshly started server binds late).
// Default 2.
extern int cliConnectDelaySeconds;

// Longest reply line, in characters; a prompt line may be longer.
constexpr int kCliMaxLine = 255;
// Listener addresses collected from one listing.
constexpr int kCliMaxListeners = 10;
// Most lines of one reply, its prompt line included. The longest reply is a listener
// table, a row per listener of one service: a server listens on a few ports of each of
// its addresses, and the host facts read at most 256 interfaces, so 4096 rows (16 ports
// on each) are far more than any server lists. A longer reply fails its command.
constexpr int kCliMaxReplyLines = 4096;

// Writes `text` and CR LF. Returns 0, or the errno of the failed write (EINTR when an
// interrupt ended the wait), or EINVAL, with nothing sent, for a text over 998
// characters or holding a line break.
[[nodiscard]] int cliSendLine(int socket, const char* text);

// Reads one reply line: ends at CR LF (not returned) or at "> " (returned: the prompt
// line, whole however long). Returns nullopt on a read error, end of stream, an
// interrupt, or a line over 255 characters that is no prompt (it is still read up to its
// end).
[[nodiscard]] std::optional<std::string> cliReadLine(int socket);

// Sends `text` on cliSocket and reads the reply through its prompt line. Returns 0 when
// a line of the reply holds "+OK:", 1 otherwise, when a reply line before the prompt is
// over 255 characters (the reply is still read to its prompt), or on a transport
// failure or a reply of more than kCliMaxReplyLines lines (the connection is closed).
[[nodiscard]] int cliCommand(const char* text);

// Reads lines through the first prompt line (the greeting). 0, or 1 on a read failure.
[[nodiscard]] int cliWaitPrompt();

// Opens cliSocket to cliHost:cliPort after cliConnectDelaySeconds. 0, or the errno (EINTR
// when an interrupt ended the wait).
[[nodiscard]] int cliConnect();

// Waits up to 4 s for the server's pid, connects, reads the greeting and logs in as
// "admin" with the login password of currentOs, but only once the socket that accepted
// the connection is found among the descriptors of the server serverPid names
// (serverProcess()); else the connection is closed, nothing is sent and the reason is
// logged. 0 when logged in, 1 otherwise.
[[nodiscard]] int cliLogin();

// Sends the listing `command`, removes every listed listener and commits. 0 when the
// listing reported success and every removal and the commit succeeded, else 1.
[[nodiscard]] int cliRemoveAllListeners(const char* command);

// Sends the attribute query `command` and returns the smtpFiltersFile value (blanks
// dropped), made absolute with the base directory of currentOs; nullopt when none.
[[nodiscard]] std::optional<std::string> cliQueryFiltersFile(const char* command);
