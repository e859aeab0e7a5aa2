/*
 * Implements the Utils text helpers. The configuration checks return 0 or the number for valid
 * input, and -1 or kInvalidNumber otherwise. encodeLine and decodeLine share one convention:
 * `size` goes in as the capacity of `out` and comes out as the characters written, and 1 means the
 * input was cut short. With enough room, decodeLine restores what encodeLine wrote. No function
 * allocates memory.
 */
#include "framework/Utils.h"

#include <arpa/inet.h>
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void Utils::strStrip(char*& text) {
  // The last character is dropped without checking that it is a quote, so "\"ab\"" (length 4)
  // becomes "ab".
  if (text == nullptr || text[0] != '"') return;
  size_t length = strlen(text);
  // A lone quote (length 1) leaves an empty text.
  if (length < 2) {
    text[0] = '\0';
    return;
  }
  memmove(text, text + 1, length - 2);
  text[length - 2] = '\0';
}

int Utils::isValidAddress(const char* text) {
  if (text == nullptr) return -1;
  in_addr address;
  return inet_pton(AF_INET, text, &address) == 1 ? 0 : -1;
}

unsigned Utils::isNumberInInterval(const char* text, unsigned low, unsigned high) {
  if (text == nullptr) return kInvalidNumber;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  // No digit at all (the empty text among them) is no number.
  if (end == nullptr || end == text || *end != '\0') return kInvalidNumber;
  // Values are taken as 32-bit signed numbers, as the daemons always read them.
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  // A negative value such as "-5" is refused before the unsigned cast.
  if (value < 0) return kInvalidNumber;
  unsigned number = static_cast<unsigned>(value);
  if (number < low || number > high) return kInvalidNumber;
  return number;
}

int Utils::isValidChoice(const char* text, const char** choices) {
  if (text == nullptr || choices == nullptr) return -1;
  for (const char** entry = choices; *entry != nullptr; ++entry) {
    if (strcasecmp(*entry, text) == 0) return 0;
  }
  return -1;
}

int Utils::encodeLine(const char* in, char* out, int& size) {
  static const char kDigits[] = "0123456789ABCDEF";
  int capacity = size;
  int written = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p != 0; ++p) {
    // Stops while four places remain, room for a three-character escape plus the NUL; with
    // capacity 10, writing stops once 6 characters are out.
    if (written >= capacity - 4) {
      if (capacity > 0) out[written] = '\0';
      size = written;
      return 1;
    }
    unsigned char c = *p;
    if (c >= 0x21 && c <= 0x7E && c != '%') {
      out[written++] = static_cast<char>(c);
    } else {
      out[written++] = '%';
      out[written++] = kDigits[c >> 4];
      out[written++] = kDigits[c & 0x0F];
    }
  }
  if (capacity > 0) out[written] = '\0';
  size = written;
  return 0;
}

int Utils::decodeLine(const char* in, char* out, int& size) {
  int capacity = size;
  // A capacity of 2 or less reports a cut-short result, even for empty input.
  if (capacity <= 2) {
    if (capacity > 0) out[0] = '\0';
    size = 0;
    return 1;
  }
  int written = 0;
  const char* p = in;
  while (*p != '\0') {
    if (written >= capacity - 2) {
      if (capacity > 0) out[written] = '\0';
      size = written;
      return 1;
    }
    // Thanks to the && order, a '%' at the end never reads past the NUL; an incomplete or non-hex
    // sequence is copied literally.
    if (p[0] == '%' && isHexa(p[1]) && isHexa(p[2])) {
      out[written++] = toChar(p + 1);
      p += 3;
    } else {
      out[written++] = *p++;
    }
  }
  if (capacity > 0) out[written] = '\0';
  size = written;
  return 0;
}

int Utils::isHexa(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') ? 1 : 0;
}

char Utils::toChar(const char* digits) {
  auto value = [](char c) -> int {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any character that is not a hex digit counts as 0.
    return 0;
  };
  return static_cast<char>((value(digits[0]) << 4) | value(digits[1]));
}

size_t Utils::copyEscaped(const char* text, char* out, size_t room, bool c1) {
  size_t length = 0;
  for (; *text != '\0'; ++text) {
    unsigned char byte = static_cast<unsigned char>(*text);
    // '#' itself is escaped too, so that "#012" in the log is always an escaped LF and
    // never text that read so.
    bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f || byte == '#' ||
                   (c1 && byte >= 0x80 && byte <= 0x9f);
    size_t need = control ? 4 : 1;
    // An escape that does not fit ends the copy, instead of being split.
    if (length + need > room) break;
    if (control) {
      out[length++] = '#';
      // Three octal digits of the byte, high to low: 0x0A gives "#012".
      out[length++] = static_cast<char>('0' + (byte >> 6));
      out[length++] = static_cast<char>('0' + ((byte >> 3) & 7));
      out[length++] = static_cast<char>('0' + (byte & 7));
    } else {
      out[length++] = static_cast<char>(byte);
    }
  }
  return length;
}
