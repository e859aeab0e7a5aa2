#include "domainkeys/AddressParser.h"

namespace zuv::dk {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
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

namespace {

// A CR or LF that is not part of a CR LF pair: in a header value it can only come from a
// message whose lines end with LF alone, where it ends the header as the writer meant it.
bool isBareBreak(std::string_view value, size_t i) {
  if (value[i] == '\n') return i == 0 || value[i - 1] != '\r';
  return i + 1 >= value.size() || value[i + 1] != '\n';
}

// atext of RFC 5322, with every byte above 127 as RFC 6532 extends it (not checked as
// UTF-8; such a byte neither ends nor hides a header line).
bool isAtext(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i - 1] == '.') return false;
    } else if (!isAtext(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

namespace {

// The length of the quoted string that begins `text` (its first byte a double quote), up
// to and with its closing quote; 0 when it is never closed.
size_t quotedLength(std::string_view text) {
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // a quoted pair: the next byte, whatever it is, even a double quote
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

}  // namespace

bool isObsoleteLocalPart(std::string_view text) {
  bool word = false;  // a word has been seen
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '.') {
      ++i;
      continue;
    }
    size_t end = i;
    if (text[i] == '"') {
      size_t length = quotedLength(text.substr(i));
      if (length == 0) return false;
      end = i + length;
    } else {
      while (end < text.size() && isAtext(static_cast<unsigned char>(text[end]))) ++end;
      if (end == i) return false;  // neither a dot nor the start of a word
    }
    // A word ends at a dot or at the end: a quoted word beside an unquoted one is none.
    if (end < text.size() && text[end] != '.') return false;
    word = true;
    i = end;
  }
  return word;
}

std::string_view withoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool sameMailbox(const std::optional<Mailbox>& a, const std::optional<Mailbox>& b) {
  if (!a || !b) return !a && !b;
  return a->local == b->local &&
         equalIgnoringCase(withoutFinalDot(a->domain), withoutFinalDot(b->domain));
}

bool isQuotedString(std::string_view text) {
  // The closing quote ends the text, or it is no quoted string.
  return text.size() >= 2 && text.front() == '"' && quotedLength(text) == text.size();
}

namespace {

// Reads the text of the first mailbox's address out of a From: or Sender: value, without
// comments and unquoted blanks, quoted strings kept as written (see AddressParser::parse).
//
// One pass that drops comments and unquoted blanks, keeps quoted strings, and notes the
// angle-bracketed part, which wins wherever it stands. The plain text stops at the first
// top-level comma, and an address written without brackets ends at the first blank after
// its domain began ("joe@example.com Joe" is joe@example.com); after that only a "<"
// before the next comma, colon, semicolon or bare line break can still give the address.
// Each byte is read in the state the bytes before it left: inside a quoted string, inside
// a comment, or at the top level.
class AddressScanner {
 public:
  explicit AddressScanner(std::string_view value) : value_(value) {}

  // The address text of the whole value.
  std::string scan() {
    for (i_ = 0; i_ < value_.size() && !haveAngle_; ++i_) {
      if (inQuote_) {
        quotedByte();
      } else if (comment_ > 0) {
        commentByte();
      } else {
        topLevelByte();
      }
    }
    // A "<" that is never closed still opens the address: the rest of the value is read as
    // it, as Mail::DKIM reads "<list@lists.example.org" without its ">".
    return haveAngle_ || inAngle_ ? angle_ : plain_;
  }

 private:
  // The text a byte kept as written goes to: the angle-bracketed part inside the brackets,
  // the plain text until the plain address has ended; null when the byte is dropped.
  std::string* keptText() {
    if (inAngle_) return &angle_;
    return plainDone_ ? nullptr : &plain_;
  }

  // Ends the scan: the rest of the value holds nothing of the first mailbox.
  void stop() { i_ = value_.size(); }

  // A byte inside a quoted string: kept, quoted pairs whole, line breaks of folding dropped.
  void quotedByte() {
    char c = value_[i_];
    std::string* out = keptText();
    if (c == '\\' && i_ + 1 < value_.size()) {
      if (out != nullptr) {
        out->push_back(c);
        out->push_back(value_[i_ + 1]);
      }
      ++i_;
      return;
    }
    if (c == '\r' || c == '\n') return;
    if (out != nullptr) out->push_back(c);
    if (c == '"') inQuote_ = false;
  }

  // A byte inside a comment: dropped, nested comments counted, quoted pairs skipped whole.
  void commentByte() {
    char c = value_[i_];
    if (c == '\\' && i_ + 1 < value_.size()) {
      ++i_;
    } else if (c == '(') {
      ++comment_;
    } else if (c == ')') {
      --comment_;
    }
  }

  // A byte outside quoted strings and comments.
  void topLevelByte() {
    char c = value_[i_];
    switch (c) {
      case '(':
        comment_ = 1;
        break;
      case '"':
        inQuote_ = true;
        if (std::string* out = keptText()) out->push_back(c);
        break;
      case '<':
        if (!inAngle_ && !haveAngle_) {
          inAngle_ = true;
          angle_.clear();
        }
        break;
      case '>':
        if (inAngle_) {
          inAngle_ = false;
          haveAngle_ = true;
        }
        break;
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        blank(c);
        break;
      case ',':
        if (inAngle_) {
          angle_.push_back(c);  // part of an obsolete source route
        } else {
          stop();  // the first mailbox ends here
        }
        break;
      case ':':
        colon();
        break;
      case ';':
        if (inAngle_) {
          angle_.push_back(c);  // a byte of the address, which no well-formed one holds
        } else {
          stop();  // end of a group
        }
        break;
      default:
        addressByte(c);
        break;
    }
  }

  // An unquoted blank or line break: it ends a plain address whose domain has begun, and a
  // bare line break after that ends the header.
  void blank(char c) {
    if (inAngle_) return;
    if (plainDomain_) plainDone_ = true;
    if (plainDone_ && (c == '\r' || c == '\n') && isBareBreak(value_, i_)) stop();
  }

  // An unquoted colon: the end of a source route inside brackets, of a group's name before
  // the first mailbox, or the start of the next header after the plain address ended.
  void colon() {
    if (inAngle_) {
      angle_.clear();  // "@route1,@route2:" before the address
    } else if (plainDone_) {
      stop();  // the next header of a message with bare line ends
    } else {
      plain_.clear();  // "group:" before the first mailbox
      plainAt_ = plainDomain_ = false;
    }
  }

  // Any other top-level byte: a byte of the address being read.
  void addressByte(char c) {
    if (inAngle_) {
      angle_.push_back(c);
    } else if (!plainDone_) {
      plain_.push_back(c);
      if (c == '@') {
        plainAt_ = true;
      } else if (plainAt_) {
        plainDomain_ = true;
      }
    }
  }

  std::string_view value_;
  size_t i_ = 0;  // the byte being read
  std::string plain_;
  std::string angle_;
  bool inAngle_ = false;
  bool haveAngle_ = false;
  bool inQuote_ = false;
  bool plainAt_ = false;      // the plain text holds an unquoted "@"
  bool plainDomain_ = false;  // and something after it
  bool plainDone_ = false;    // the plain address has ended
  int comment_ = 0;           // depth of the comment being read
};

// Where the domain of `address` begins: its last "@" outside a quoted local part, or npos.
size_t domainSeparator(const std::string& address) {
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
  return at;
}

// True when `address` holds a control byte or DEL.
bool hasControlByte(const std::string& address) {
  for (char c : address) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<Mailbox> AddressParser::parse(std::string_view value) {
  std::string address = AddressScanner(value).scan();
  size_t at = domainSeparator(address);
  if (at == std::string::npos || at == 0 || at + 1 >= address.size()) return std::nullopt;
  // A control byte or DEL, also one kept by a quoted pair ("a\<LF>b"@...), makes no address
  // anyone can send from; such an address would also carry the byte into the headers that
  // print it (a CR or LF there starts a line of the sender's choosing).
  if (hasControlByte(address)) return std::nullopt;
  Mailbox box;
  box.local = address.substr(0, at);
  // The local part is a dot-atom, one quoted string or an obsolete form of words and dots
  // (taro..yamada, .taro, taro., "joe".smith: in wide use, and read by Mail::DKIM). A
  // backslash or double quote outside quotes (a\b@, a\"x"@, a"b"@) or a quoted word beside
  // an unquoted one makes no address (Mail::DKIM calls the first ones "bad identity"): a
  // reader of a header that printed it could take its quotes or backslashes for the
  // header's own.
  if (!isObsoleteLocalPart(box.local)) return std::nullopt;
  // The domain as written; a final dot (the root of DNS) names the same domain.
  box.domain = address.substr(at + 1);
  if (!isDnsName(withoutFinalDot(box.domain))) return std::nullopt;
  box.address = std::move(address);
  return box;
}

}  // namespace zuv::dk
