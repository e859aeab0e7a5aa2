#include "domainkeys/SignatureHeader.h"

#include "domainkeys/AddressParser.h"
#include "domainkeys/TagList.h"

namespace zuv::dk {

std::optional<SignatureHeader> SignatureHeader::parse(std::string_view value, DK_STAT* status) {
  *status = DK_STAT_SYNTAX;
  std::optional<TagList> tags = TagList::parse(value);
  if (!tags) return std::nullopt;
  SignatureHeader sig;
  // Tag values are read without regard to case, as Mail::DKIM reads them (a=RSA-SHA1).
  // a= may be left out; rsa-sha1 is the only algorithm there is.
  if (auto a = tags->find("a"); a && !equalIgnoringCase(*a, "rsa-sha1")) return std::nullopt;
  if (auto q = tags->find("q"); q && !equalIgnoringCase(*q, "dns")) return std::nullopt;
  if (auto c = tags->find("c")) {
    if (equalIgnoringCase(*c, "simple")) {
      sig.canon = Canonicalization::Simple;
    } else if (equalIgnoringCase(*c, "nofws")) {
      sig.canon = Canonicalization::Nofws;
    } else {
      return std::nullopt;
    }
  }
  auto d = tags->find("d");
  auto s = tags->find("s");
  auto b = tags->find("b");
  if (!d || !s || !b || b->empty()) return std::nullopt;
  // d= may end with the dot of the DNS root, as the domain of an address may.
  if (!isDnsName(withoutFinalDot(*d)) || !isDnsName(*s)) return std::nullopt;
  sig.domain = std::string(*d);
  sig.selector = std::string(*s);
  sig.signature = std::string(*b);
  if (auto h = tags->find("h")) {
    size_t pos = 0;
    while (pos <= h->size()) {
      size_t colon = h->find(':', pos);
      size_t end = colon == std::string_view::npos ? h->size() : colon;
      std::string_view name = trimFoldingSpace(h->substr(pos, end - pos));
      if (!name.empty()) sig.headerNames.insert(asciiLower(name));
      if (colon == std::string_view::npos) break;
      pos = colon + 1;
    }
    // An h= that names no header is read as absent: every header after the signature counts.
    sig.hasHeaderList = !sig.headerNames.empty();
  }
  *status = DK_STAT_OK;
  return sig;
}

bool SignatureHeader::covers(std::string_view fieldName) const {
  return !hasHeaderList || headerNames.count(asciiLower(fieldName)) > 0;
}

}  // namespace zuv::dk
