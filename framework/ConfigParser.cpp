#include "framework/ConfigParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/ConfigProperties.h"
#include "framework/LogClient.h"
#include "framework/Utils.h"

namespace {

constexpr int kBeforeName = 0;
constexpr int kAfterName = 1;
// Places of the entry parser's stack; the list of entries is right-recursive, so
// every entry stays on the stack until the end of the input.
constexpr int kMaxDepth = 10000;

bool isLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isUnit(int c) { return c == 'G' || c == 'K' || c == 'M' || c == 'g' || c == 'k' || c == 'm'; }
bool isPrintable(int c) { return c >= 0x21 && c <= 0x7E; }

}  // namespace

// ---------------------------------------------------------------------------
// Scanner buffer

configFlexLexer::configFlexLexer()
    : startCondition(kBeforeName),
      length(0),
      buffer(nullptr),
      tokenText(nullptr),
      position(0),
      filled(0),
      atEnd(false),
      overflow(false) {
  buffer = static_cast<char*>(malloc(kBufferSize + 2));
  tokenText = static_cast<char*>(malloc(kBufferSize + 2));
  if (buffer == nullptr || tokenText == nullptr) {
    LexerError("out of dynamic memory in yy_create_buffer()");
  }
  tokenText[0] = '\0';
}

configFlexLexer::~configFlexLexer() {
  free(buffer);
  free(tokenText);
}

void configFlexLexer::LexerError(const char* message) {
  fprintf(stderr, "%s\n", message);
  exit(2);
}

void configFlexLexer::yyrestart() {
  position = 0;
  filled = 0;
  atEnd = false;
  overflow = false;
  length = 0;
  tokenText[0] = '\0';
  startCondition = kBeforeName;
}

void configFlexLexer::refill() {
  int keep = filled - position;
  if (keep > 0 && position > 0) memmove(buffer, buffer + position, static_cast<size_t>(keep));
  position = 0;
  filled = keep;
  // One byte of the buffer stays unused, so a token with the byte after it must fit
  // in kBufferSize - 1 bytes.
  int toRead = kBufferSize - keep - 1;
  if (toRead <= 0) {
    // The token does not fit: the load fails (ConfigParser::doParse reports it).
    overflow = true;
    atEnd = true;
    return;
  }
  if (toRead > kReadSize) toRead = kReadSize;
  int got = LexerInput(buffer + filled, toRead);
  if (got <= 0) {
    atEnd = true;
    return;
  }
  filled += got;
}

int configFlexLexer::peek(int offset) {
  while (position + offset >= filled) {
    if (atEnd) return -1;
    refill();
  }
  return static_cast<unsigned char>(buffer[position + offset]);
}

void configFlexLexer::take(int n) {
  memcpy(tokenText, buffer + position, static_cast<size_t>(n));
  tokenText[n] = '\0';
  length = n;
  position += n;
}

// ---------------------------------------------------------------------------
// Scanner rules

ConfigParser::ConfigParser(const char* path, LogClient* log, ConfigProperties* properties)
    : file(nullptr), readError(0), path(path), log(log), properties(properties) {}

ConfigParser::~ConfigParser() {
  if (file != nullptr) fclose(file);
}

int ConfigParser::LexerInput(char* target, int max) {
  if (file == nullptr) return 0;
  size_t got = fread(target, 1, static_cast<size_t>(max), file);
  if (got == 0 && ferror(file) && readError == 0) readError = errno != 0 ? errno : EIO;
  return static_cast<int>(got);
}

int ConfigParser::yylex() {
  int code = scan();
  if (overflowed()) {
    length = 0;
    return T_INVALID;
  }
  return code;
}

int ConfigParser::scan() {
  auto look = [this](int offset) { return peek(offset); };
  // The longest comment at the current position, or 0.
  auto comment = [&look]() {
    int i = 1;
    for (;;) {
      int c = look(i);
      if (c < 0 || c == '\0') return 0;
      if (c == '\n') return i + 1;
      if (c == '\r') return look(i + 1) == '\n' ? i + 2 : i + 1;
      ++i;
    }
  };
  // The longest quoted string at the current position, or 0. A quote inside the
  // string must follow a backslash; the last quote that can close it wins.
  auto quoted = [&look]() {
    int longest = 0;
    for (int i = 1;; ++i) {
      int c = look(i);
      if (!isPrintable(c)) break;
      if (c == '"') {
        longest = i + 1;
        if (i == 1 || look(i - 1) != '\\') break;
      }
    }
    return longest;
  };

  for (;;) {
    int c = look(0);
    if (c < 0) {
      length = 0;
      return T_END;
    }
    if (startCondition == kBeforeName) {
      if (c == '#') {
        int n = comment();
        if (n > 0) {
          take(n);
          continue;
        }
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        take(1);
        continue;
      } else if (isLetter(c)) {
        int n = 1;
        while (isLetter(look(n))) ++n;
        take(n);
        startCondition = kAfterName;
        return T_PROPERTY;
      }
    } else {
      if (c == ' ' || c == '\t') {
        take(1);
        continue;
      }
      if (c == '#') {
        int n = comment();
        if (n > 0) {
          take(n);
          startCondition = kBeforeName;
          continue;
        }
      } else if (c == '\r' || c == '\n') {
        take(1);
        startCondition = kBeforeName;
        continue;
      } else if (isDigit(c)) {
        int n = 1;
        while (isDigit(look(n))) ++n;
        startCondition = kBeforeName;
        if (isUnit(look(n))) {
          take(n + 1);
          return V_SIZE;
        }
        take(n);
        return V_NUMBER;
      } else if (c == '"') {
        int n = quoted();
        if (n > 0) {
          take(n);
          startCondition = kBeforeName;
          return V_STRING;
        }
      }
    }
    // No rule accepts this character where a token must begin.
    take(1);
    return T_INVALID;
  }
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
    fclose(file);
    file = nullptr;
    return -1;
  }
  yyrestart();
  readError = 0;
  int result = configparse(this);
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

int configLexer(YYSTYPE* value, void* parser) {
  ConfigParser* scanner = static_cast<ConfigParser*>(parser);
  int code = scanner->yylex();
  if (code >= T_PROPERTY && code <= V_SIZE) {
    int n = scanner->yyleng();
    char* copy = new char[static_cast<size_t>(n) + 1];
    memcpy(copy, scanner->yytext(), static_cast<size_t>(n) + 1);
    Utils::strStrip(copy);
    value->text = copy;
  } else {
    value->text = nullptr;
  }
  return code;
}

void configError(const char*) {}

int configparse(void* parser) {
  ConfigParser* scanner = static_cast<ConfigParser*>(parser);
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

  YYSTYPE value{nullptr};
  int code = configLexer(&value, parser);
  bool invalid = false;
  for (;;) {
    if (code == T_PROPERTY) {
      Entry entry{value.text, nullptr};
      if (push()) {
        delete[] entry.name;
        freeAll(entries.size());
        return 2;
      }
      code = configLexer(&value, parser);
      if (code == V_STRING || code == V_NUMBER || code == V_SIZE) {
        entry.value = value.text;
        if (push()) {
          delete[] entry.name;
          delete[] entry.value;
          freeAll(entries.size());
          return 2;
        }
        entries.push_back(entry);
        code = configLexer(&value, parser);
      } else {
        entries.push_back(entry);
      }
      continue;
    }
    if (code == T_END) break;
    // A value without a name before it, or a character no rule accepts.
    delete[] value.text;
    invalid = true;
    break;
  }
  if (push()) {
    freeAll(entries.size());
    return 2;
  }

  // The entries are applied from the last to the first, so the first occurrence of
  // a repeated name is the one that stays.
  ConfigProperties* properties = scanner->getProperties();
  for (size_t i = entries.size(); i-- > 0;) {
    unsigned id = 0;
    if (properties->getAttrId(entries[i].name, id) != 0) {
      scanner->getLog()->logError("Unknown property: %s", entries[i].name);
      freeAll(i + 1);
      return 1;
    }
    properties->addProperty(id, entries[i].value);
    delete[] entries[i].name;
  }
  if (invalid) configError("syntax error");
  return invalid ? 1 : 0;
}
