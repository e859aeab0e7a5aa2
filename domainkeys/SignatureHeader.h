// The tags of a DomainKey-Signature header, checked: a= rsa-sha1, q= dns, c= simple or nofws
// (values without regard to case), d= and s= usable DNS names, b= present; an h= that names
// no header counts as absent. The strings are copies.
#pragma once

#include "domainkeys/BodyCanonicalizer.h"
#include "domainkeys/domainkeys.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zuv::dk {

struct SignatureHeader {
  Canonicalization canon = Canonicalization::Simple;
  std::string domain;     // d=
  std::string selector;   // s=
  std::string signature;  // b=, as written (blanks and folding still in it)
  bool hasHeaderList = false;
  std::unordered_set<std::string> headerNames;  // h=, in lower case

  // Parses the value of the header (the text after its colon). On failure `*status` is set
  // to DK_STAT_SYNTAX and none is returned.
  [[nodiscard]] static std::optional<SignatureHeader> parse(std::string_view value,
                                                            DK_STAT* status);

  // True when the h= list names `fieldName` (or there is no h= list).
  bool covers(std::string_view fieldName) const;
};

}  // namespace zuv::dk
