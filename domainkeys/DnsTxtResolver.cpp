#include "domainkeys/DnsTxtResolver.h"

#include "domainkeys/HeaderBlock.h"

#include <arpa/nameser.h>
#include <netdb.h>

#include <cstring>
#include <mutex>

namespace zuv::dk {
namespace {

constexpr int kFirstBuffer = 65536;  // room for any UDP or TCP answer
constexpr int kMaxBuffer = 65536;

unsigned get16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }

// Compares two DNS names without regard to case and to a final dot.
bool sameName(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  return sameFieldName(a, b);
}

TxtAnswer tempFail() { return TxtAnswer{TxtAnswer::Outcome::TempFail, {}}; }

// res_ninit reads and parses the resolver configuration; one context at a time does so.
std::mutex initMutex;

}  // namespace

DnsTxtResolver::~DnsTxtResolver() {
  if (initialised_) res_nclose(&state_);
}

TxtAnswer DnsTxtResolver::lookup(const std::string& name) {
  if (hook_ == nullptr && !initialised_) {
    std::memset(&state_, 0, sizeof(state_));
    std::lock_guard<std::mutex> lock(initMutex);
    if (res_ninit(&state_) != 0) return tempFail();
    initialised_ = true;
  }
  std::vector<unsigned char> answer(kFirstBuffer);
  for (;;) {
    int herr = 0;
    int n;
    if (hook_ != nullptr) {
      n = hook_(hookArg_, name.c_str(), ns_t_txt, answer.data(), static_cast<int>(answer.size()),
                &herr);
    } else {
      n = res_nquery(&state_, name.c_str(), ns_c_in, ns_t_txt, answer.data(),
                     static_cast<int>(answer.size()));
      herr = state_.res_h_errno;
    }
    if (n < 0) {
      if (herr == HOST_NOT_FOUND || herr == NO_DATA) return TxtAnswer{TxtAnswer::Outcome::NotFound, {}};
      return tempFail();
    }
    if (static_cast<size_t>(n) > answer.size()) {
      // The answer did not fit: ask again with room for all of it.
      if (answer.size() >= static_cast<size_t>(kMaxBuffer)) return tempFail();
      answer.resize(static_cast<size_t>(n) < static_cast<size_t>(kMaxBuffer) ? static_cast<size_t>(n)
                                                                              : kMaxBuffer);
      continue;
    }
    return parseTxtAnswer(answer.data(), static_cast<size_t>(n), name);
  }
}

TxtAnswer parseTxtAnswer(const unsigned char* msg, size_t len, const std::string& name) {
  if (len < HFIXEDSZ || len > static_cast<size_t>(kMaxBuffer)) return tempFail();
  const unsigned char* eom = msg + len;
  unsigned flags = get16(msg + 2);
  unsigned qdcount = get16(msg + 4);
  unsigned ancount = get16(msg + 6);
  if ((flags & 0x8000u) == 0) return tempFail();  // not a response
  if (flags & 0x0200u) return tempFail();          // truncated
  unsigned rcode = flags & 0x000fu;
  if (rcode == ns_r_nxdomain) return TxtAnswer{TxtAnswer::Outcome::NotFound, {}};
  if (rcode != ns_r_noerror) return tempFail();
  if (qdcount != 1) return tempFail();

  char expanded[NS_MAXDNAME];
  const unsigned char* p = msg + HFIXEDSZ;
  int used = dn_expand(msg, eom, p, expanded, sizeof(expanded));
  if (used < 0 || eom - (p + used) < 4) return tempFail();
  p += used;
  if (!sameName(expanded, name) || get16(p) != ns_t_txt || get16(p + 2) != ns_c_in) {
    return tempFail();  // an answer to another question
  }
  p += 4;

  std::string owner = name;  // follows CNAME records in the order they come
  TxtAnswer result{TxtAnswer::Outcome::NotFound, {}};
  for (unsigned i = 0; i < ancount; ++i) {
    used = dn_expand(msg, eom, p, expanded, sizeof(expanded));
    if (used < 0 || eom - (p + used) < 10) return tempFail();
    p += used;
    unsigned type = get16(p);
    unsigned cls = get16(p + 2);
    unsigned rdlength = get16(p + 8);
    p += 10;
    if (static_cast<size_t>(eom - p) < rdlength) return tempFail();
    const unsigned char* rdata = p;
    p += rdlength;
    if (cls != ns_c_in || !sameName(expanded, owner)) continue;
    if (type == ns_t_cname) {
      char target[NS_MAXDNAME];
      if (dn_expand(msg, eom, rdata, target, sizeof(target)) < 0) return tempFail();
      owner = target;
      continue;
    }
    if (type != ns_t_txt) continue;
    std::string text;
    const unsigned char* q = rdata;
    const unsigned char* end = rdata + rdlength;
    while (q < end) {
      size_t n = *q++;
      if (static_cast<size_t>(end - q) < n) return tempFail();
      text.append(reinterpret_cast<const char*>(q), n);
      q += n;
    }
    result.records.push_back(std::move(text));
  }
  if (!result.records.empty()) result.outcome = TxtAnswer::Outcome::Found;
  return result;
}

}  // namespace zuv::dk
