// Feeds arbitrary From:/Sender: values to the address parser, the outside text whose address
// a result header prints, and checks what it gives against rules written here apart from
// the parser: the address is its local part, "@" and its domain; it holds no control byte
// or DEL; the local part is words (atoms or quoted strings) and dots, dots also first, last
// or doubled (RFC 5322 with its obsolete forms, bytes above 127 as atext); the domain is a
// DNS name, perhaps with a final dot. The same value through a verifying context of the
// library gives that address, or "N" when there is none.
#include "domainkeys/AddressParser.h"
#include "domainkeys/domainkeys.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool atext(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool dotAtom(std::string_view s) {
  bool wantAtext = true;  // at the start and after every dot
  for (char ch : s) {
    if (ch == '.') {
      if (wantAtext) return false;
      wantAtext = true;
    } else if (atext(static_cast<unsigned char>(ch))) {
      wantAtext = false;
    } else {
      return false;
    }
  }
  return !wantAtext;
}

bool quotedString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  std::string_view inside = s.substr(1, s.size() - 2);
  for (size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == '"') return false;
    if (inside[i] == '\\' && ++i == inside.size()) return false;  // it would escape the close
  }
  return true;
}

// Words and dots: every piece between dots is empty, an atom or one quoted string, and one
// piece at least is not empty. The pieces are cut at the dots outside quoted strings.
bool obsoleteLocalPart(std::string_view s) {
  bool word = false;
  size_t i = 0;
  while (true) {
    size_t start = i;
    bool quoted = false;
    while (i < s.size() && (quoted || s[i] != '.')) {
      if (quoted && s[i] == '\\') {
        i += 2;
        continue;
      }
      if (s[i] == '"') quoted = !quoted;
      ++i;
    }
    if (quoted || i > s.size()) return false;  // a quoted string never closed
    std::string_view piece = s.substr(start, i - start);
    if (!piece.empty()) {
      if (!dotAtom(piece) && !quotedString(piece)) return false;
      word = true;
    }
    if (i == s.size()) return word;
    ++i;  // the dot
  }
}

bool dnsName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  size_t label = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 c == '-' || c == '_')) {
      return false;
    } else if (++label > 63) {
      return false;
    }
  }
  return label > 0;
}

DK_LIB* library() {
  static DK_LIB* lib = [] {
    DK_STAT st;
    return dk_init(&st);
  }();
  return lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  auto box = zuv::dk::AddressParser::parse(value);
  if (box) {
    if (box->address != box->local + "@" + box->domain) __builtin_trap();
    for (char ch : box->address) {
      auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7f) __builtin_trap();
    }
    if (!obsoleteLocalPart(box->local)) __builtin_trap();
    std::string_view domain = box->domain;
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (!dnsName(domain)) __builtin_trap();
  }
  // The parser's verdicts on the local part match the rules above for any text.
  if (zuv::dk::isDotAtom(value) != dotAtom(value)) __builtin_trap();
  if (zuv::dk::isQuotedString(value) != quotedString(value)) __builtin_trap();
  if (zuv::dk::isObsoleteLocalPart(value) != obsoleteLocalPart(value)) __builtin_trap();

  // As the value of a message's only From: header (unsigned: no DNS lookup is made), a
  // value without a line break of its own; the library reports the same address.
  if (value.find_first_of("\r\n") != std::string_view::npos) return 0;
  std::string message = "From:" + std::string(value) + "\r\nTo: ann@example.org\r\n\r\nHi\r\n";
  DK_STAT st;
  DK* dk = dk_verify(library(), &st);
  if (dk == nullptr) return 0;
  st = dk_message(dk, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (st == DK_STAT_OK) st = dk_end(dk, nullptr);
  const std::string reported = dk_address(dk);
  if (st == DK_STAT_NOSIG && reported != (box ? "F" + box->address : std::string("N")))
    __builtin_trap();
  if (dk_free(dk, 1) != DK_STAT_OK) __builtin_trap();
  return 0;
}
