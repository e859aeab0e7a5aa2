// Parses the "name=value; name=value" lists of signature headers, key records and policy
// records. Names are a letter followed by letters, digits or "_"; values are trimmed of
// blanks and line folding. The views point into the parsed text.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zuv::dk {

struct Tag {
  std::string_view name;
  std::string_view value;
};

class TagList {
 public:
  // The tags of `text`, or none when a segment lacks "=", a name is malformed or a name repeats.
  [[nodiscard]] static std::optional<TagList> parse(std::string_view text);

  // The value of tag `name` (case-sensitive, as tag names are), or none when absent.
  std::optional<std::string_view> find(std::string_view name) const;
  const std::vector<Tag>& tags() const { return tags_; }

 private:
  std::vector<Tag> tags_;
};

// Trims SP, HTAB, CR and LF from both ends.
std::string_view trimFoldingSpace(std::string_view s);

}  // namespace zuv::dk
