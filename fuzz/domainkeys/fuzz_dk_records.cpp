// Feeds arbitrary text to the parsers of outside data: the first byte chooses the signature
// header, the key record, the policy record, a DNS answer message or a sending address.
#include "domainkeys/AddressParser.h"
#include "domainkeys/DnsTxtResolver.h"
#include "domainkeys/KeyRecord.h"
#include "domainkeys/PolicyRecord.h"
#include "domainkeys/SignatureHeader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      DK_STAT st;
      auto sig = zuv::dk::SignatureHeader::parse(text, &st);
      if (sig) (void)sig->covers("From");
      break;
    }
    case 1: {
      zuv::dk::KeyRecord key;
      if (key.parse(text) == DK_STAT_OK) (void)key.allows("joe");
      break;
    }
    case 2:
      (void)zuv::dk::PolicyRecord::flags(text);
      break;
    case 3:
      (void)zuv::dk::parseTxtAnswer(data + 1, size - 1, "sel._domainkey.example.com");
      break;
    default:
      (void)zuv::dk::AddressParser::parse(text);
      break;
  }
  return 0;
}
