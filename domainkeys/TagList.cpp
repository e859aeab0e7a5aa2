/*
 * Splits a tag list at each ';' into trimmed name=value views that point into the input text. The
 * whole list is rejected on the first malformed segment or repeated name. find then scans those
 * views in order.
 */
#include "domainkeys/TagList.h"

#include <unordered_set>

namespace zuv::dk {
namespace {

bool isFoldingSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trimFoldingSpace(std::string_view s) {
  while (!s.empty() && isFoldingSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isFoldingSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<TagList> TagList::parse(std::string_view text) {
  TagList list;
  std::unordered_set<std::string_view> seen;  // a name may appear once
  size_t pos = 0;
  // The loop runs through pos == size so that a segment after the last ';' is read; empty
  // segments, as in "a=1;;b=2" or a final ';', are skipped.
  while (pos <= text.size()) {
    size_t semi = text.find(';', pos);
    size_t end = semi == std::string_view::npos ? text.size() : semi;
    std::string_view segment = trimFoldingSpace(text.substr(pos, end - pos));
    if (!segment.empty()) {
      size_t eq = segment.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      std::string_view name = trimFoldingSpace(segment.substr(0, eq));
      if (name.empty() || !isAlpha(name.front())) return std::nullopt;
      for (char c : name) {
        if (!isAlpha(c) && !isDigit(c) && c != '_') return std::nullopt;
      }
      if (!seen.insert(name).second) return std::nullopt;
      // An empty value such as "p=" is kept as an empty view, which find returns, and is distinct
      // from an absent tag.
      list.tags_.push_back(Tag{name, trimFoldingSpace(segment.substr(eq + 1))});
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return list;
}

std::optional<std::string_view> TagList::find(std::string_view name) const {
  for (const Tag& t : tags_) {
    if (t.name == name) return t.value;
  }
  return std::nullopt;
}

}  // namespace zuv::dk
