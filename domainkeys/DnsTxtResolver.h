// Looks up the TXT records of a name through the thread-safe resolver calls, with the resolver
// state of the calling thread (made once per thread, reused by all its contexts), and checks the
// answer before use.
#pragma once

#include "domainkeys/DnsQueryHook.h"

#include <resolv.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zuv::dk {

struct TxtAnswer {
  enum class Outcome { Found, NotFound, TempFail };
  Outcome outcome = Outcome::TempFail;
  std::vector<std::string> records;  // each record's character-strings joined
};

class DnsTxtResolver {
 public:
  DnsTxtResolver(DnsQueryHook hook, void* hookArg) : hook_(hook), hookArg_(hookArg) {}
  DnsTxtResolver(const DnsTxtResolver&) = delete;
  DnsTxtResolver& operator=(const DnsTxtResolver&) = delete;

  // The TXT records of `name`: Found with at least one record, NotFound for NXDOMAIN or no TXT
  // data, TempFail for a server failure, a timeout or an answer that cannot be trusted.
  [[nodiscard]] TxtAnswer lookup(const std::string& name);
  // Closes the calling thread's resolver state (it is made again by its next lookup).
  static void releaseThread();

 private:
  DnsQueryHook hook_;
  void* hookArg_;
};

// Reads a DNS answer message for a TXT query of `name`: the question must match, records for
// other names (except along a CNAME chain) are ignored, anything out of bounds is TempFail.
[[nodiscard]] TxtAnswer parseTxtAnswer(const unsigned char* msg, size_t len,
                                       const std::string& name);

}  // namespace zuv::dk
