#include "domainkeys/HeaderBlock.h"

#include "domainkeys/AddressParser.h"

namespace zuv::dk {
namespace {

constexpr std::string_view kSignatureName = "domainkey-signature";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

unsigned char lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// The name of a line that starts a field: the text before its first colon without trailing
// blanks, when that is 1 or more bytes of 33..126; else empty (the line has no name).
std::string_view fieldName(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
  for (char ch : name) {
    auto u = static_cast<unsigned char>(ch);
    if (u < 33 || u > 126) return {};
  }
  return name;
}

}  // namespace

std::string_view HeaderField::value() const {
  if (!named()) return {};
  size_t colon = raw.find(':');
  return colon == std::string_view::npos ? std::string_view() : raw.substr(colon + 1);
}

size_t HeaderBlock::feed(const unsigned char* data, size_t len) {
  if (state_ == State::Complete) return 0;
  if (state_ == State::Overflow) {
    scanOverflow(data, len);
    return len;
  }
  size_t i = 0;
  bool ended = false;
  for (; i < len; ++i) {
    unsigned char c = data[i];
    if (c == '\n' && onlyCR_) {
      raw_.pop_back();  // the CR of the empty line that ends the headers
      ended = true;
      ++i;
      break;
    }
    raw_.push_back(static_cast<char>(c));
    if (c == '\n' && lastCR_) {
      lineStart_ = true;
      onlyCR_ = lastCR_ = false;
      continue;
    }
    onlyCR_ = lineStart_ && c == '\r';
    lineStart_ = false;
    lastCR_ = c == '\r';
    if (raw_.size() > kMaxBytes) {
      overflow();
      scanOverflow(data + i + 1, len - i - 1);
      return len;
    }
  }
  if (ended) {
    split();
    state_ = State::Complete;
  }
  return i;
}

void HeaderBlock::finish() {
  if (state_ != State::Collecting) return;
  split();
  state_ = State::Complete;
}

void HeaderBlock::overflow() {
  // Scan what was kept from its start, which also leaves the line state where the bytes
  // stand, then let it go: memory stays bounded whatever follows.
  std::string kept;
  kept.swap(raw_);
  state_ = State::Overflow;
  lineStart_ = true;
  onlyCR_ = lastCR_ = false;
  match_ = 0;
  scanOverflow(reinterpret_cast<const unsigned char*>(kept.data()), kept.size());
}

void HeaderBlock::scanOverflow(const unsigned char* data, size_t len) {
  for (size_t i = 0; i < len && !ended_; ++i) {
    unsigned char c = data[i];
    if (c == '\n' && lastCR_) {
      if (onlyCR_) ended_ = true;
      lineStart_ = true;
      onlyCR_ = lastCR_ = false;
      match_ = 0;
      continue;
    }
    onlyCR_ = lineStart_ && c == '\r';
    lineStart_ = false;
    lastCR_ = c == '\r';
    if (match_ < 0) continue;
    if (match_ < static_cast<int>(kSignatureName.size())) {
      match_ = lower(c) == static_cast<unsigned char>(kSignatureName[match_]) ? match_ + 1 : -1;
    } else if (c == ':') {
      signatureSeen_ = true;
      match_ = -1;
    } else if (!isBlank(static_cast<char>(c))) {
      match_ = -1;
    }
  }
}

void HeaderBlock::split() {
  std::string_view all(raw_);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t eol = all.find("\r\n", pos);
    size_t next = eol == std::string_view::npos ? all.size() : eol + 2;
    std::string_view line = all.substr(pos, next - pos);
    if (isBlank(line.front()) && !fields_.empty()) {
      // A continuation line belongs to the field before it, whatever that field is.
      HeaderField& last = fields_.back();
      last.raw = all.substr(last.raw.data() - all.data(), next - (last.raw.data() - all.data()));
    } else {
      // A continuation line before any field is a field of its own, without a name.
      fields_.push_back(
          HeaderField{isBlank(line.front()) ? std::string_view() : fieldName(line), line});
    }
    pos = next;
  }
}

bool sameFieldName(std::string_view a, std::string_view b) { return equalIgnoringCase(a, b); }

void appendCanonicalField(const HeaderField& field, bool nofws, std::string& out) {
  if (!nofws) {
    out.append(field.raw);
    // Only the last field of a message without a body can lack its line end.
    if (field.raw.size() < 2 || field.raw.substr(field.raw.size() - 2) != "\r\n")
      out.append("\r\n");
    return;
  }
  for (char c : field.raw) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  out.append("\r\n");
}

}  // namespace zuv::dk
