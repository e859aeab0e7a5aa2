// Collects the header block of a message arriving in pieces, up to the empty line that ends
// it (or the end of a message that has no body), and splits it into fields. Lines end with
// CR LF only: a bare LF is a byte of its line. Bounded: a block over kMaxBytes is not kept,
// only scanned for the start of a DomainKey-Signature header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::dk {

// One header field: its name (as written, without trailing blanks) and its raw bytes, from
// the first byte of its first line to the end of its last line, line ends included (the
// last field of a message without a body may lack its CR LF). A line that is not
// "name: value" (no colon, or a name with bytes outside 33..126, such as a mailbox "From "
// line) is a field without a name: hashed when every header counts, never matched by name.
struct HeaderField {
  std::string_view name;
  std::string_view raw;
  bool named() const { return !name.empty(); }
  // The text after the colon, continuation lines included; empty for a field without a name.
  std::string_view value() const;
};

class HeaderBlock {
 public:
  static constexpr size_t kMaxBytes = 1024 * 1024;

  // Overflow: the block grew past kMaxBytes; its fields are gone, but signatureSeen() tells
  // whether one of its lines began a DomainKey-Signature header.
  enum class State { Collecting, Complete, Overflow };

  HeaderBlock() = default;
  HeaderBlock(const HeaderBlock&) = delete;  // fields point into raw_
  HeaderBlock& operator=(const HeaderBlock&) = delete;

  // Takes bytes of the message; returns how many of them belong to the header block (its
  // ending empty line included). The rest of the piece is body.
  size_t feed(const unsigned char* data, size_t len);
  // The message ended while the block was still collecting: every line was a header and
  // the body is empty. Completes the block.
  void finish();

  State state() const { return state_; }
  // The bytes of the block's lines kept so far (the empty line that ends it not counted).
  size_t size() const { return raw_.size(); }
  // The fields, in message order; valid once the block is complete.
  const std::vector<HeaderField>& fields() const { return fields_; }
  // After an overflow: whether a line of the block began with "DomainKey-Signature:".
  bool signatureSeen() const { return signatureSeen_; }

 private:
  void split();
  void overflow();
  void scanOverflow(const unsigned char* data, size_t len);

  std::string raw_;
  std::vector<HeaderField> fields_;
  State state_ = State::Collecting;
  // Where the bytes stand: at the start of a line, inside a line that so far is one CR (an
  // empty line once its LF comes), just after a CR.
  bool lineStart_ = true;
  bool onlyCR_ = false;
  bool lastCR_ = false;
  // Overflow scan: how much of "DomainKey-Signature" the current line began with (-1: the
  // line cannot be that header), and whether the block's empty line has passed.
  int match_ = 0;
  bool ended_ = false;
  bool signatureSeen_ = false;
};

// Names of header fields compare without regard to case.
bool sameFieldName(std::string_view a, std::string_view b);

// Appends the canonical form of a field: "simple" as it is, "nofws" without any SP, HTAB,
// CR or LF; both ended by CR LF (added to a last field that lacks it).
void appendCanonicalField(const HeaderField& field, bool nofws, std::string& out);

}  // namespace zuv::dk
