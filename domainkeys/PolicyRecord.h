// A DomainKeys sending-domain policy record (the TXT data at _domainkey.DOMAIN): o=, t=.
#pragma once

#include <string_view>

namespace zuv::dk {

class PolicyRecord {
 public:
  // The policy flags of a found record: DK_POLICY_FOUND, plus DK_POLICY_SIGNSALL for o=-,
  // plus DK_POLICY_TESTING for t=y; 0 when the text is not a tag list.
  static int flags(std::string_view text);
};

}  // namespace zuv::dk
