#include "domainkeys/HeaderBlock.h"

namespace zuv::dk {

std::string_view HeaderField::value() const {
  size_t colon = raw.find(':');
  return colon == std::string_view::npos ? std::string_view() : raw.substr(colon + 1);
}

size_t HeaderBlock::feed(const unsigned char* data, size_t len) {
  if (state_ != State::Collecting) return 0;
  size_t i = 0;
  bool ended = false;
  for (; i < len; ++i) {
    unsigned char c = data[i];
    if (lineStart_) {
      if (c == '\n') {
        ended = true;  // an empty line (CR LF, or a bare LF) ends the headers
        ++i;
        break;
      }
      if (c == '\r' && !crAtLineStart_) {
        crAtLineStart_ = true;
        continue;
      }
      if (crAtLineStart_) raw_.push_back('\r');  // a CR that began a line with content
      crAtLineStart_ = false;
      lineStart_ = false;
    }
    raw_.push_back(static_cast<char>(c));
    if (c == '\n') lineStart_ = true;
    if (raw_.size() > kMaxBytes) {
      state_ = State::Invalid;
      return i + 1;
    }
  }
  if (ended) state_ = split() ? State::Complete : State::Invalid;
  return i;
}

bool HeaderBlock::split() {
  std::string_view all(raw_);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t eol = all.find('\n', pos);
    size_t next = eol == std::string_view::npos ? all.size() : eol + 1;
    char first = all[pos];
    if (first == ' ' || first == '\t') {
      // A continuation line belongs to the field before it.
      if (fields_.empty()) return false;
      HeaderField& last = fields_.back();
      last.raw = all.substr(last.raw.data() - all.data(), next - (last.raw.data() - all.data()));
    } else {
      std::string_view line = all.substr(pos, next - pos);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return false;
      std::string_view name = line.substr(0, colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (name.empty()) return false;
      for (char ch : name) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 33 || u > 126) return false;
      }
      fields_.push_back(HeaderField{name, line});
    }
    pos = next;
  }
  return true;
}

bool sameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

void appendCanonicalField(const HeaderField& field, bool nofws, std::string& out) {
  if (!nofws) {
    out.append(field.raw);
    return;
  }
  for (char c : field.raw) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  out.append("\r\n");
}

}  // namespace zuv::dk
