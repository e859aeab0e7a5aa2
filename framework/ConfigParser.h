// The reader of the configuration file format: a scanner with two start conditions
// over a fixed 16384-byte buffer, and a right-recursive entry list whose entries are
// applied last first. Owned by its ConfigProperties; keeps the path pointer.
#pragma once

#include <cstdio>

class ConfigProperties;
class LogClient;

// Token codes handed from the scanner to the entry parser.
enum ConfigToken {
  T_END = 0,
  T_PROPERTY = 258,
  V_STRING = 259,
  V_NUMBER = 260,
  V_SIZE = 261,
  T_INVALID = 262,
};

// The value of a token: its text as a fresh new[] array.
union YYSTYPE {
  char* text;
};

// The scanner's buffer machinery: a fixed buffer filled through LexerInput in pieces,
// the current token text and the start condition.
class configFlexLexer {
 public:
  static constexpr int kBufferSize = 16384;
  static constexpr int kReadSize = 8192;

  configFlexLexer();
  virtual ~configFlexLexer();

  // The next token code; its text is yytext()/yyleng() until the next call.
  virtual int yylex() = 0;
  // Reads at most `max` bytes into `buffer`; 0 at end of input.
  [[nodiscard]] virtual int LexerInput(char* buffer, int max) = 0;
  // Writes `message` and a newline to standard error and ends the process, status 2
  // (only when the scanner's buffers cannot be allocated).
  [[noreturn]] virtual void LexerError(const char* message);

  const char* yytext() const { return tokenText; }
  int yyleng() const { return length; }

 protected:
  // Forgets all buffered input and returns to the first start condition.
  void yyrestart();
  // The byte `offset` places after the start of the current token, reading more input
  // as needed; -1 at end of input, and also once a token has outgrown the buffer (then
  // overflowed() is true and the input reads as ended).
  int peek(int offset);
  // True once a token, with the byte after it, did not fit in the buffer.
  bool overflowed() const { return overflow; }
  // Makes the first `n` bytes from the current position the token text.
  void take(int n);

  int startCondition;  // 0 before a name, 1 after a name
  int length;          // length of the current token text

 private:
  // Moves the unread input to the front and reads more; when the current token already
  // fills the buffer, marks the overflow and ends the input.
  void refill();

  char* buffer;     // kBufferSize bytes of input
  char* tokenText;  // the current token's text, NUL-terminated
  int position;     // offset of the current token's start in buffer
  int filled;       // bytes of input held in buffer
  bool atEnd;       // LexerInput has reported the end of the input
  bool overflow;    // a token outgrew the buffer
};

class ConfigParser : public configFlexLexer {
 public:
  ConfigParser(const char* path, LogClient* log, ConfigProperties* properties);
  ~ConfigParser() override;

  // Opens the file, sets the defaults and reads the entries: 0, -1, 1 or 2 as for
  // ConfigProperties::loadConfig.
  [[nodiscard]] int doParse();

  // The next token code; a token too long for the buffer is an invalid token.
  int yylex() override;
  [[nodiscard]] int LexerInput(char* buffer, int max) override;

  LogClient* getLog() const { return log; }
  ConfigProperties* getProperties() const { return properties; }

 private:
  // The rules of the two start conditions.
  int scan();

  FILE* file;
  int readError;  // the error number of a failed read (the file then reads as ended), or 0
  const char* path;
  LogClient* log;
  ConfigProperties* properties;
};

// The entry parser over `parser` (a ConfigParser*): 0 accepted, 1 syntax error or
// unknown name, 2 more entries than its 10000-place stack holds.
[[nodiscard]] int configparse(void* parser);
// The token function of configparse: the next code, with a copy of its text in `value`.
int configLexer(YYSTYPE* value, void* parser);
// The parser's error function; silent.
void configError(const char* message);
