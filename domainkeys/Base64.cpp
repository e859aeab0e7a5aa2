/*
 * Decodes and encodes base64 with the standard alphabet. Decoding looks up each character in a
 * 256-entry table built at compile time and shifts its six bits into an accumulator. Each group of
 * four characters gives three bytes. A last partial group is settled by its "=" padding or, when
 * padding is Optional, by its length alone. Encoding writes four characters for each three bytes
 * and pads the last group with "=".
 */
#include "domainkeys/Base64.h"

namespace zuv::dk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps every byte to its six-bit value, or to -1 when it is outside the alphabet; "=" also maps to
// -1, but the loop handles it before any lookup.
struct DecodeTable {
  signed char v[256];
  constexpr DecodeTable() : v{} {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i)
      v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

std::optional<std::string> base64Decode(std::string_view text, Base64Padding paddingRule) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned int acc = 0;
  int have = 0;     // sextets in the current group
  int padding = 0;  // "=" seen; only more "=" and blanks may follow
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      // "=" needs two sextets in the group and must leave the group at most four long. With "QQ=="
      // have is 2, so two "=" pass; a third would make have + padding reach 4 and is refused.
      if (have < 2 || have + padding >= 4) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    signed char v = kDecode.v[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned int>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xff));
      out.push_back(static_cast<char>((acc >> 8) & 0xff));
      out.push_back(static_cast<char>(acc & 0xff));
      acc = 0;
      have = 0;
    }
  }
  // "QUI" with Optional padding gives have 3 and padding 1. acc then holds 18 bits: acc >> 10 is
  // the first byte, acc >> 2 the second, and the low 2 bits are dropped. With have 2, acc holds 12
  // bits and acc >> 4 is the one byte.
  if (padding == 0 && paddingRule == Base64Padding::Optional && (have == 2 || have == 3)) {
    padding = 4 - have;  // the "=" left out
  }
  if (padding > 0) {
    if (have + padding != 4) return std::nullopt;
    if (have == 2) {
      out.push_back(static_cast<char>((acc >> 4) & 0xff));
    } else {
      out.push_back(static_cast<char>((acc >> 10) & 0xff));
      out.push_back(static_cast<char>((acc >> 2) & 0xff));
    }
  } else if (have != 0) {
    // A lone sextet, or 2 or 3 of them without "=" under Required, cannot form bytes.
    return std::nullopt;
  }
  return out;
}

size_t base64EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

void base64Encode(const unsigned char* d, size_t n, char* out) {
  size_t i = 0;
  // Whole triples first: for n = 5, one triple, then the n - i == 2 branch writes three characters
  // and one "=".
  for (; i + 3 <= n; i += 3) {
    unsigned int v = (unsigned(d[i]) << 16) | (unsigned(d[i + 1]) << 8) | d[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    unsigned int v = unsigned(d[i]) << 16;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (n - i == 2) {
    unsigned int v = (unsigned(d[i]) << 16) | (unsigned(d[i + 1]) << 8);
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = '=';
  }
}

}  // namespace zuv::dk
