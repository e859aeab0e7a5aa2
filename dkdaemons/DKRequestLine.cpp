#include "dkdaemons/DKRequestLine.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "framework/ConfigProperties.h"
#include "framework/InetSocket.h"
#include "framework/LogClient.h"
#include "framework/PropertyTable.h"
#include "framework/Utils.h"

namespace {

const char kLineTooLarge[] = "ERROR: Line to large\r\n";
const char kUnknownCommand[] = "ERROR: Unknown command\r\n";
const char kPong[] = "PONG\r\n";
// Every time limit that an int of milliseconds can hold.
constexpr PropertyTable::Range kAnyTimeout{0, 2147483647u};

// Sends a fixed answer; logs when it does not go out whole.
void sendFixed(InetSocket* connection, LogClient* log, const char* text, int length,
               int timeoutMs) {
  if (connection->send(text, length, 0, timeoutMs) != length) {
    log->logError("Error while writing socket");
  }
}

}  // namespace

int DKRequestLine::timeoutOf(ConfigProperties* properties) {
  // Read as the start-up check reads it, so the limit in use is the value it admitted.
  unsigned number = PropertyTable::numberOf(*properties, "RWTimeout", kAnyTimeout);
  return number == Utils::kInvalidNumber ? -1 : static_cast<int>(number);
}

char* DKRequestLine::receive(InetSocket* connection, LogClient* log, const char* command,
                             char* line, int timeoutMs) {
  int n = connection->recv(line, LINE_SIZE - 1, 0, timeoutMs);
  if (n == -1) {
    log->logError("Error while reading socket");
    return nullptr;
  }
  if (n < 0) {
    log->logError("Timeout when reading socket");
    return nullptr;
  }
  line[n] = '\0';
  if (n < 2 || line[n - 2] != '\r' || line[n - 1] != '\n') {
    log->logError("Line too large.");
    sendFixed(connection, log, kLineTooLarge, sizeof kLineTooLarge - 1, timeoutMs);
    return nullptr;
  }
  if (n < 6) {
    log->logError("Unknown command");
    sendFixed(connection, log, kUnknownCommand, sizeof kUnknownCommand - 1, timeoutMs);
    return nullptr;
  }
  line[4] = '\0';
  line[n - 2] = '\0';
  line[n - 1] = '\0';
  if (strcasecmp(line, "PING") == 0) {
    sendFixed(connection, log, kPong, sizeof kPong - 1, timeoutMs);
    return nullptr;
  }
  if (strcasecmp(line, command) == 0) {
    // The path is a string: a NUL inside it would cut it and name another file than the
    // request does. Read as text, such a line ends before its CR LF, and is answered as
    // one without (so the bridge does too).
    if (n > 8 && std::memchr(line + 6, '\0', static_cast<size_t>(n - 8)) != nullptr) {
      log->logError("Line too large: the path holds a NUL byte");
      sendFixed(connection, log, kLineTooLarge, sizeof kLineTooLarge - 1, timeoutMs);
      return nullptr;
    }
    return line + 6;
  }
  log->logError("Unknown command");
  sendFixed(connection, log, kUnknownCommand, sizeof kUnknownCommand - 1, timeoutMs);
  return nullptr;
}

void DKRequestLine::answer(InetSocket* connection, LogClient* log, const char* word,
                           const char* text, int timeoutMs) {
  char line[ANSWER_SIZE];
  int length = std::snprintf(line, sizeof line, "%s%s\r\n", word, text != nullptr ? text : "");
  if (length < 0) length = 0;
  if (length >= static_cast<int>(sizeof line)) length = sizeof line - 1;
  if (connection->send(line, length, 0, timeoutMs) < length) {
    log->logError("Error while writing socket");
  }
}
