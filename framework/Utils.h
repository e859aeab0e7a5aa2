// Small text operations of the daemons: quote stripping, the value checks used on
// configuration values, the percent-encoding of protocol lines and the escaping of log
// text. Static only; every operation works in place or in the caller's buffers.
#pragma once

#include <cstddef>

class Utils {
 public:
  Utils() = delete;

  // What isNumberInInterval returns for a text that is no valid number in range.
  static constexpr unsigned kInvalidNumber = 4294967295u;

  // Removes the first and last character of a text that begins with '"'; leaves any
  // other text (and null) as it is.
  static void strStrip(char*& text);
  // 0 when `text` is a dotted IPv4 address, -1 otherwise (also for null).
  [[nodiscard]] static int isValidAddress(const char* text);
  // The decimal number in `text` when it lies in [low, high], else kInvalidNumber (also
  // for a text without digits, the empty one included).
  [[nodiscard]] static unsigned isNumberInInterval(const char* text, unsigned low, unsigned high);
  // 0 when `text` equals (ignoring ASCII case) an entry of the null-ended `choices`.
  [[nodiscard]] static int isValidChoice(const char* text, const char** choices);
  // Percent-encodes every byte outside '!'..'~' and every '%'. `size`: capacity of
  // `out` on entry, characters written on return. 0 complete, 1 cut short.
  [[nodiscard]] static int encodeLine(const char* in, char* out, int& size);
  // Turns "%XY" (hex digits, either case) back into bytes; `size` as for encodeLine.
  [[nodiscard]] static int decodeLine(const char* in, char* out, int& size);
  // Copies `text` into `out`, at most `room` characters, with every control byte but TAB
  // (DEL included) and every '#' written as '#' and three octal digits (as system log
  // daemons write control bytes; '#' is "#043"), so that no text, whatever a message or a
  // request held, breaks or forges a log line, and "#012" is always an escaped LF. An
  // escape that does not fit whole is left out. Returns the characters written; no NUL.
  // With `c1`, the C1 control bytes 0x80 to 0x9f are escaped too: a terminal may take them
  // as the start of a control sequence, but in UTF-8 text they are continuation bytes, so
  // only a log of paths and plain words (the wizard's) asks for it.
  static size_t copyEscaped(const char* text, char* out, size_t room, bool c1 = false);
  // 1 for a hexadecimal digit, else 0.
  static int isHexa(char c);
  // The byte given by the two hexadecimal digits at `digits`.
  static char toChar(const char* digits);
};
