// Collects the header block of a message arriving in pieces, up to the empty line that ends
// it, and splits it into fields. Bounded: a block over kMaxBytes is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::dk {

// One header field: its name (as written, without trailing blanks) and its raw bytes, from
// the first byte of the name to the end of its last line, line ends included.
struct HeaderField {
  std::string_view name;
  std::string_view raw;
  // The text after the colon, continuation lines included.
  std::string_view value() const;
};

class HeaderBlock {
 public:
  static constexpr size_t kMaxBytes = 1024 * 1024;

  enum class State { Collecting, Complete, Invalid };

  HeaderBlock() = default;
  HeaderBlock(const HeaderBlock&) = delete;  // fields point into raw_
  HeaderBlock& operator=(const HeaderBlock&) = delete;

  // Takes bytes of the message; returns how many of them belong to the header block (its
  // ending empty line included). The rest of the piece is body.
  size_t feed(const unsigned char* data, size_t len);

  State state() const { return state_; }
  // The fields, in message order; valid once the block is complete.
  const std::vector<HeaderField>& fields() const { return fields_; }

 private:
  bool split();

  std::string raw_;
  std::vector<HeaderField> fields_;
  State state_ = State::Collecting;
  bool lineStart_ = true;
  bool crAtLineStart_ = false;
};

// Names of header fields compare without regard to case.
bool sameFieldName(std::string_view a, std::string_view b);

// Appends the canonical form of a field: "simple" as it is, "nofws" without any SP, HTAB,
// CR or LF, ended by CR LF.
void appendCanonicalField(const HeaderField& field, bool nofws, std::string& out);

}  // namespace zuv::dk
