#include "domainkeys/PolicyRecord.h"

#include "domainkeys/TagList.h"
#include "domainkeys/domainkeys.h"

namespace zuv::dk {

int PolicyRecord::flags(std::string_view text) {
  auto tags = TagList::parse(text);
  if (!tags) return 0;
  int flags = DK_POLICY_FOUND;
  // o=~ (some mail signed) is the default; any other value than "-" is read as it.
  if (auto o = tags->find("o"); o && *o == "-") flags |= DK_POLICY_SIGNSALL;
  if (auto t = tags->find("t"); t && *t == "y") flags |= DK_POLICY_TESTING;
  return flags;
}

}  // namespace zuv::dk
