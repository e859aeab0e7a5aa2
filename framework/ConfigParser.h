// The reader of the configuration file format: the rules of the scanner's two start
// conditions, and a right-recursive entry list whose entries are applied last first.
// Owned by its ConfigProperties; keeps the path pointer.
#pragma once

#include <cstdio>

#include "framework/ConfigScanner.h"

class ConfigProperties;
class LogClient;

class ConfigParser : public ConfigScanner {
 public:
  ConfigParser(const char* path, LogClient* log, ConfigProperties* properties);
  ~ConfigParser() override;

  // Opens the file, sets the defaults and reads the entries: 0, -1, 1 or 2 as for
  // ConfigProperties::loadConfig.
  [[nodiscard]] int doParse();

  // The next token code; a token too long for the buffer is an invalid token.
  int nextToken() override;
  [[nodiscard]] int readInput(char* buffer, int max) override;

 private:
  // What a rule returns when the text it matched is skipped.
  static constexpr int kSkipped = -1;

  // The rules of the two start conditions: the next token code.
  int scan();
  // The rule of the start condition before a name for the character `c` at the current
  // position: a token code, or kSkipped.
  int ruleBeforeName(int c);
  // The same after a name.
  int ruleAfterName(int c);
  // A run of digits, with the unit letter that may follow it.
  int number();
  // Takes the one character that no rule accepts: T_INVALID.
  int invalidCharacter();
  // The length of the longest comment at the current position, line end included, or 0.
  int commentLength();
  // The length of the longest quoted string at the current position, or 0.
  int quotedLength();

  // Closes the file when the load fails before it is read: -1.
  int closeUnread();
  // The entry list of the file, applied last first once it has been read: 0 accepted,
  // 1 syntax error or unknown name, 2 more entries than its 10000-place stack holds.
  [[nodiscard]] int parseEntries();
  // The next token code for the entry parser, with a new[] copy of the token's text (the
  // quotes of a string removed) in `text`, or null for any other code.
  int nextEntryToken(char*& text);

  FILE* file;
  int readError;  // the error number of a failed read (the file then reads as ended), or 0
  const char* path;
  LogClient* log;
  ConfigProperties* properties;
};
