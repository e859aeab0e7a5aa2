// The request line of the filter protocol as both DomainKeys daemons read it: one
// receive, the CR LF and length checks, PING, and the one command the daemon serves.
// Works in the caller's buffers; owns nothing.
#pragma once

class ConfigProperties;
class InetSocket;
class LogClient;

class DKRequestLine {
 public:
  // Buffer sizes of one request: the line (at most 2047 bytes received) and the answer.
  static const int LINE_SIZE = 2048;
  static const int ANSWER_SIZE = 1024;

  // The rwTimeout value in milliseconds, read as the configuration's checks read numbers,
  // or -1 (no limit) when it is no such number.
  static int timeoutOf(ConfigProperties* properties);

  // Receives one request from `connection` into `line` (LINE_SIZE bytes). Returns the
  // argument (inside `line`) when the command word is `command`; otherwise answers
  // PING, a malformed line (also an argument that holds a NUL byte) or an unknown command
  // itself (or nothing when the receive fails) and returns null.
  [[nodiscard]] static char* receive(InetSocket* connection, LogClient* log, const char* command,
                                     char* line, int timeoutMs);

  // Sends the answer line "<word><text>\r\n"; logs "Error while writing socket" when it
  // is not sent whole.
  static void answer(InetSocket* connection, LogClient* log, const char* word, const char* text,
                     int timeoutMs);
};
