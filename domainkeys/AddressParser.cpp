#include "domainkeys/AddressParser.h"

namespace zuv::dk {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool isDnsName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

std::optional<Mailbox> AddressParser::parse(std::string_view value) {
  // One pass that drops comments and unquoted blanks, keeps quoted strings, and notes the
  // angle-bracketed part. The plain text stops at the first top-level comma.
  std::string plain;
  std::string angle;
  bool inAngle = false;
  bool haveAngle = false;
  bool inQuote = false;
  int comment = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    std::string& out = inAngle ? angle : plain;
    if (inQuote) {
      if (c == '\\' && i + 1 < value.size()) {
        out.push_back(c);
        out.push_back(value[++i]);
        continue;
      }
      if (c == '\r' || c == '\n') continue;
      out.push_back(c);
      if (c == '"') inQuote = false;
      continue;
    }
    if (comment > 0) {
      if (c == '\\' && i + 1 < value.size()) {
        ++i;
      } else if (c == '(') {
        ++comment;
      } else if (c == ')') {
        --comment;
      }
      continue;
    }
    switch (c) {
      case '(':
        comment = 1;
        break;
      case '"':
        inQuote = true;
        out.push_back(c);
        break;
      case '<':
        if (!inAngle && !haveAngle) {
          inAngle = true;
          angle.clear();
        }
        break;
      case '>':
        if (inAngle) {
          inAngle = false;
          haveAngle = true;
        }
        break;
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      case ',':
        if (inAngle) {
          out.push_back(c);  // part of an obsolete source route
          break;
        }
        i = value.size();  // the first mailbox ends here
        break;
      case ':':
        if (inAngle) {
          angle.clear();  // "@route1,@route2:" before the address
        } else {
          plain.clear();  // "group:" before the first mailbox
        }
        break;
      case ';':
        if (!inAngle) i = value.size();  // end of a group
        break;
      default:
        out.push_back(c);
        break;
    }
    if (haveAngle) break;
  }
  if (inAngle) return std::nullopt;  // "<" without ">"
  std::string address = haveAngle ? angle : plain;

  // The domain follows the last "@" that is outside a quoted local part.
  size_t at = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < address.size(); ++i) {
    if (address[i] == '\\' && quoted) {
      ++i;
    } else if (address[i] == '"') {
      quoted = !quoted;
    } else if (address[i] == '@' && !quoted) {
      at = i;
    }
  }
  if (at == std::string::npos || at == 0 || at + 1 >= address.size()) return std::nullopt;
  Mailbox box;
  box.local = address.substr(0, at);
  box.domain = address.substr(at + 1);
  if (!isDnsName(box.domain)) return std::nullopt;
  box.address = std::move(address);
  return box;
}

}  // namespace zuv::dk
