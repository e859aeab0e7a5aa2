#include "framework/ConfigParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/ConfigProperties.h"
#include "framework/LogClient.h"
#include "framework/Utils.h"

namespace {

// Places of the entry parser's stack; the list of entries is right-recursive, so
// every entry stays on the stack until the end of the input.
constexpr int kMaxDepth = 10000;

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isUnit(int c) { return c == 'G' || c == 'K' || c == 'M' || c == 'g' || c == 'k' || c == 'm'; }
bool isPrintable(int c) { return c >= 0x21 && c <= 0x7E; }

}  // namespace

// ---------------------------------------------------------------------------
// Scanner rules

ConfigParser::ConfigParser(const char* path, LogClient* log, ConfigProperties* properties)
    : file(nullptr), readError(0), path(path), log(log), properties(properties) {}

ConfigParser::~ConfigParser() {
  if (file != nullptr) fclose(file);
}

int ConfigParser::readInput(char* target, int max) {
  if (file == nullptr) return 0;
  size_t got = fread(target, 1, static_cast<size_t>(max), file);
  if (got == 0 && ferror(file) && readError == 0) readError = errno != 0 ? errno : EIO;
  return static_cast<int>(got);
}

int ConfigParser::nextToken() {
  int code = scan();
  if (overflowed()) {
    clearToken();
    return T_INVALID;
  }
  return code;
}

int ConfigParser::scan() {
  for (;;) {
    int c = peek(0);
    if (c < 0) {
      clearToken();
      return T_END;
    }
    int code = startCondition == kBeforeName ? ruleBeforeName(c) : ruleAfterName(c);
    if (code != kSkipped) return code;
  }
}

int ConfigParser::ruleBeforeName(int c) {
  if (c == '#') {
    int n = commentLength();
    if (n > 0) {
      take(n);
      return kSkipped;
    }
  } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    take(1);
    return kSkipped;
  } else if (isLetter(c)) {
    int n = 1;
    while (isLetter(peek(n))) ++n;
    take(n);
    startCondition = kAfterName;
    return T_PROPERTY;
  }
  return invalidCharacter();
}

int ConfigParser::ruleAfterName(int c) {
  if (c == ' ' || c == '\t') {
    take(1);
    return kSkipped;
  }
  if (c == '#') {
    int n = commentLength();
    if (n > 0) {
      take(n);
      startCondition = kBeforeName;
      return kSkipped;
    }
  } else if (c == '\r' || c == '\n') {
    take(1);
    startCondition = kBeforeName;
    return kSkipped;
  } else if (isDigit(c)) {
    return number();
  } else if (c == '"') {
    int n = quotedLength();
    if (n > 0) {
      take(n);
      startCondition = kBeforeName;
      return V_STRING;
    }
  }
  return invalidCharacter();
}

int ConfigParser::number() {
  int n = 1;
  while (isDigit(peek(n))) ++n;
  startCondition = kBeforeName;
  if (isUnit(peek(n))) {
    take(n + 1);
    return V_SIZE;
  }
  take(n);
  return V_NUMBER;
}

int ConfigParser::invalidCharacter() {
  take(1);
  return T_INVALID;
}

int ConfigParser::commentLength() {
  for (int i = 1;; ++i) {
    int c = peek(i);
    if (c < 0 || c == '\0') return 0;
    if (c == '\n') return i + 1;
    if (c == '\r') return peek(i + 1) == '\n' ? i + 2 : i + 1;
  }
}

int ConfigParser::quotedLength() {
  // A quote inside the string must follow a backslash; the last quote that can close it
  // wins.
  int longest = 0;
  for (int i = 1;; ++i) {
    int c = peek(i);
    if (!isPrintable(c)) break;
    if (c == '"') {
      longest = i + 1;
      if (i == 1 || peek(i - 1) != '\\') break;
    }
  }
  return longest;
}

int ConfigParser::closeUnread() {
  fclose(file);
  file = nullptr;
  return -1;
}

int ConfigParser::doParse() {
  // Without blocking (a FIFO without a writer would hold up the start for ever), and
  // only a regular file: a folder, a FIFO or a device is not a configuration.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    char reason[128];
    log->logError("Could not open configuration file: %s: %s", path,
                  strerror_r(error, reason, sizeof reason));
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    log->logError("Could not open configuration file: %s: not a regular file", path);
    return -1;
  }
  file = fdopen(fd, "r");
  if (file == nullptr) {
    int error = errno;
    close(fd);
    char reason[128];
    log->logError("Could not open configuration file: %s: %s", path,
                  strerror_r(error, reason, sizeof reason));
    return -1;
  }
  if (properties->setDefaults() != 0) {
    log->logError("Could not set default properties values");
    return closeUnread();
  }
  if (!restart()) {
    log->logError("Could not read configuration file: %s: no memory for the scan buffer", path);
    return closeUnread();
  }
  readError = 0;
  int result = parseEntries();
  if (overflowed()) {
    log->logError("Could not read configuration file: %s: a comment, name or value is longer "
                  "than %d characters",
                  path, kBufferSize - 2);
    result = 1;
  } else if (readError != 0) {
    log->logError("Could not read configuration file: %s: %d (%s)", path, readError,
                  strerror(readError));
    result = -1;
  }
  FILE* closing = file;
  file = nullptr;
  if (fclose(closing) != 0) log->logError("Could not close configuration file: %s", path);
  return result;
}

// ---------------------------------------------------------------------------
// Entry parser

int ConfigParser::nextEntryToken(char*& text) {
  int code = nextToken();
  if (code >= T_PROPERTY && code <= V_SIZE) {
    int n = tokenLength();
    text = new char[static_cast<size_t>(n) + 1];
    memcpy(text, tokenText(), static_cast<size_t>(n) + 1);
    Utils::strStrip(text);
  } else {
    text = nullptr;
  }
  return code;
}

int ConfigParser::parseEntries() {
  struct Entry {
    char* name;
    char* value;
  };
  std::vector<Entry> entries;
  auto freeAll = [&entries](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      delete[] entries[i].name;
      delete[] entries[i].value;
    }
  };

  // The stack starts with one place; every name and every value takes one more, and
  // the empty tail of the list one more at the end.
  int depth = 1;
  auto push = [&depth]() { return ++depth >= kMaxDepth; };

  char* value = nullptr;
  int code = nextEntryToken(value);
  bool invalid = false;
  for (;;) {
    if (code == T_PROPERTY) {
      Entry entry{value, nullptr};
      if (push()) {
        delete[] entry.name;
        freeAll(entries.size());
        return 2;
      }
      code = nextEntryToken(value);
      if (code == V_STRING || code == V_NUMBER || code == V_SIZE) {
        entry.value = value;
        if (push()) {
          delete[] entry.name;
          delete[] entry.value;
          freeAll(entries.size());
          return 2;
        }
        entries.push_back(entry);
        code = nextEntryToken(value);
      } else {
        entries.push_back(entry);
      }
      continue;
    }
    if (code == T_END) break;
    // A value without a name before it, or a character no rule accepts.
    delete[] value;
    invalid = true;
    break;
  }
  if (push()) {
    freeAll(entries.size());
    return 2;
  }

  // The entries are applied from the last to the first, so the first occurrence of
  // a repeated name is the one that stays.
  for (size_t i = entries.size(); i-- > 0;) {
    unsigned id = 0;
    if (properties->getAttrId(entries[i].name, id) != 0) {
      log->logError("Unknown property: %s", entries[i].name);
      freeAll(i + 1);
      return 1;
    }
    properties->addProperty(id, entries[i].value);
    delete[] entries[i].name;
  }
  // A syntax error has no message of its own.
  return invalid ? 1 : 0;
}
