// The input side of the configuration reader: a fixed 16384-byte buffer filled in pieces
// through readInput, the text of the current token and the start condition. The rules
// that turn the input into tokens are the derived class's (ConfigParser).
#pragma once

#include <memory>

// Token codes handed from the scanner to the entry parser.
enum ConfigToken {
  T_END = 0,
  T_PROPERTY = 258,
  V_STRING = 259,
  V_NUMBER = 260,
  V_SIZE = 261,
  T_INVALID = 262,
};

class ConfigScanner {
 public:
  static constexpr int kBufferSize = 16384;
  static constexpr int kReadSize = 8192;

  ConfigScanner();
  virtual ~ConfigScanner();

  ConfigScanner(const ConfigScanner&) = delete;
  ConfigScanner& operator=(const ConfigScanner&) = delete;

  // The next token code; its text is tokenText()/tokenLength() until the next call.
  virtual int nextToken() = 0;
  // Reads at most `max` bytes into `buffer`; 0 at end of input.
  [[nodiscard]] virtual int readInput(char* buffer, int max) = 0;

  const char* tokenText() const { return text.get(); }
  int tokenLength() const { return length; }

 protected:
  // The start conditions: where a name may begin, and right after a name.
  enum StartCondition { kBeforeName, kAfterName };

  // Forgets all buffered input and returns to the first start condition; the buffers
  // are allocated on the first call. False when they cannot be allocated.
  [[nodiscard]] bool restart();
  // The byte `offset` places after the start of the current token, reading more input
  // as needed; -1 at end of input, and also once a token has outgrown the buffer (then
  // overflowed() is true and the input reads as ended).
  int peek(int offset);
  // True once a token, with the byte after it, did not fit in the buffer.
  bool overflowed() const { return overflow; }
  // Makes the first `n` bytes from the current position the token text.
  void take(int n);
  // Makes the current token empty.
  void clearToken();

  StartCondition startCondition;

 private:
  // Moves the unread input to the front and reads more; when the current token already
  // fills the buffer, marks the overflow and ends the input.
  void refill();

  std::unique_ptr<char[]> buffer;  // kBufferSize bytes of input
  std::unique_ptr<char[]> text;    // the current token's text, NUL-terminated
  int length;                      // length of the current token text
  int position;                    // offset of the current token's start in buffer
  int filled;                      // bytes of input held in buffer
  bool atEnd;                      // readInput has reported the end of the input
  bool overflow;                   // a token outgrew the buffer
};
