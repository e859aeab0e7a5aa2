// Finds the sending address in the value of a From: or Sender: header: the addr-spec of the
// first mailbox, inside angle brackets when there are any, with display names, comments,
// quoted strings and line folding handled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuv::dk {

struct Mailbox {
  std::string address;  // local@domain, without comments and unquoted blanks
  std::string local;
  std::string domain;  // as written
};

// True when `a` and `b` are both none or name the same address: the same local part and
// the same domain without regard to case or a final dot.
bool sameMailbox(const std::optional<Mailbox>& a, const std::optional<Mailbox>& b);

class AddressParser {
 public:
  // The first mailbox of `value`, or none when there is no local part, no domain, the local
  // part is no obsolete local part (isObsoleteLocalPart), the domain is not a usable DNS
  // name (a final dot allowed, and kept in `domain`) or the address holds a control byte
  // (HTAB, CR, LF, NUL...) or DEL.
  [[nodiscard]] static std::optional<Mailbox> parse(std::string_view value);
};

// True when `text` is a dot-atom (RFC 5322 3.2.3): runs of atext joined by single dots, no
// dot first or last. Bytes above 127 count as atext (RFC 6532).
bool isDotAtom(std::string_view text);

// True when `text` is a local part of RFC 5322's obsolete syntax as mail carries it: words
// (runs of atext, or quoted strings) and dots, with at least one word, where dots may also
// come first, last or doubled. A dot-atom and a single quoted string are such local parts.
// Every byte outside a quoted string is atext or a dot: no blank, quote, backslash or ";".
bool isObsoleteLocalPart(std::string_view text);

// `name` without its final dot, if it has one.
std::string_view withoutFinalDot(std::string_view name);

// True when `text` is one quoted string (RFC 5322 3.2.4) from its first byte to its last: a
// double quote, bytes other than an unescaped double quote (a backslash escapes the byte
// after it), the closing double quote. Control bytes are refused by the parser before.
bool isQuotedString(std::string_view text);

// True when `name` is a usable DNS name: labels of letters, digits, "-" and "_", 1 to 63
// characters each, 253 characters at most, no empty label (a final dot is not allowed).
bool isDnsName(std::string_view name);

// Lower-case copy of an ASCII text.
std::string asciiLower(std::string_view s);

// True when the texts are equal without regard to the case of ASCII letters.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zuv::dk
