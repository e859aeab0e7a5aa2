#include "milter/MilterRequest.h"

#include <strings.h>

#include <cstring>
#include <utility>

namespace {

struct CommandInfo {
  const char* word;
  size_t capacity;        // characters kept of the value
  const char* lineError;  // answer when the line has no CR LF
  const char* nulError;   // answer when a NUL byte stands in the line
};

// Indexed by the command number.
const CommandInfo kCommands[] = {
    {"PING", 0, "ERROR: Unknown command", "ERROR: Unknown command"},
    {"VERI", 255, "ERROR: VERY line too long", "ERROR: VERI line holds a NUL byte"},
    {"FROM", 255, "ERROR: FROM line too long", "ERROR: FROM line holds a NUL byte"},
    {"RCPT", 2047, "ERROR: RCPT line too long", "ERROR: RCPT line holds a NUL byte"},
    {"EHLO", 255, "ERROR: EHLO line too long", "ERROR: EHLO line holds a NUL byte"},
    {"CNIP", 47, "ERROR: CNIP line too long", "ERROR: CNIP line holds a NUL byte"},
    {"CNPO", 7, "ERROR: CNPO line too long", "ERROR: CNPO line holds a NUL byte"},
    {"CNHO", 255, "ERROR: CNHO line too long", "ERROR: CNHO line holds a NUL byte"},
};

constexpr const char* kUnknownCommand = "ERROR: Unknown command";
constexpr const char* kLineTooLarge = "ERROR: Line too large.";

}  // namespace

int MilterRequest::getCommand(const char* line) {
  if (line == nullptr || strnlen(line, 4) < 4) return -1;
  for (int i = 0; i < static_cast<int>(sizeof(kCommands) / sizeof(kCommands[0])); ++i) {
    if (strncasecmp(line, kCommands[i].word, 4) == 0) return i;
  }
  return -1;
}

namespace {

// The CR LF that ends the line beginning at `line`, looked for before `end`; null when
// there is none.
const char* lineEnd(const char* line, const char* end) {
  for (const char* p = line; p + 1 < end; ++p) {
    if (p[0] == '\r' && p[1] == '\n') return p;
  }
  return nullptr;
}

// The words of a RCPT value, split at every space: as many words as spaces and one more,
// empty ones kept.
std::vector<std::string> spaceSeparated(const std::string& value) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    size_t space = value.find(' ', start);
    if (space == std::string::npos) {
      words.push_back(value.substr(start));
      return words;
    }
    words.push_back(value.substr(start, space - start));
    start = space + 1;
  }
}

}  // namespace

MilterRequest::Outcome MilterRequest::fail(const char* answer) {
  error = answer;
  return kError;
}

void MilterRequest::storeEnvelopeValue(int command, std::string value) {
  switch (command) {
    case kCmdFrom:
      sender = std::move(value);
      break;
    case kCmdRcpt:
      recipients = spaceSeparated(value);
      break;
    case kCmdEhlo:
      heloName = std::move(value);
      break;
    case kCmdCnip:
      clientAddress = std::move(value);
      break;
    case kCmdCnpo:
      clientPort = std::move(value);
      break;
    case kCmdCnho:
      clientHostName = std::move(value);
      break;
    default:
      break;
  }
}

MilterRequest::Outcome MilterRequest::parse(const char* text, int length) {
  if (length < 2 || text[length - 2] != '\r' || text[length - 1] != '\n') {
    return fail(kLineTooLarge);
  }
  if (length < 6) return fail(kUnknownCommand);
  // The text ends at its first NUL, as a string does; a line that runs into that NUL
  // is answered as holding it.
  const char* end = text + strlen(text);
  bool nulInText = end < text + length;
  const char* line = text;
  for (;;) {
    int command = getCommand(line);
    if (end - line < 6) {
      if (nulInText && command > kCmdPing) return fail(kCommands[command].nulError);
      break;
    }
    if (command < 0) break;
    if (command == kCmdPing) return kPing;
    const char* crlf = lineEnd(line, end);
    if (crlf == nullptr) {
      return fail(nulInText ? kCommands[command].nulError : kCommands[command].lineError);
    }
    std::string value;
    if (crlf > line + 6) value.assign(line + 6, crlf);
    size_t capacity = kCommands[command].capacity;
    bool cut = value.size() > capacity;
    if (command == kCmdVeri) {
      if (cut) value.resize(capacity);
      path = value;
      pathTooLong = cut;
      return kVerify;
    }
    // The milter judges what it is given: an envelope value is passed whole or not at all.
    if (cut) return fail(kCommands[command].lineError);
    storeEnvelopeValue(command, std::move(value));
    line = crlf + 2;
  }
  return fail(kUnknownCommand);
}
