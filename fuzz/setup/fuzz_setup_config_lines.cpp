// Feeds arbitrary text as lines of the server's configuration file to the line rules of
// the configuration edit, and as dotted IPv4 text to the address parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "setup/ops/AdminClient.h"
#include "setup/ops/ServerControl.h"
#include "setup/ops/zuv_help.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Lines are handled in pieces of at most 255 characters, as the edit reads them.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - at > 255) end = at + 255;
    std::string line = text.substr(at, end - at);
    at = end;
    size_t equals = 0;
    configKey(line, &equals);
    isNotComment(line);
    std::string services = line;
    // A line that is not the services line is left as it was.
    if (ensureCliService(services) != 0 && services != line) __builtin_trap();
    if (services.size() > line.size() + 6) __builtin_trap();
    readCliAddress(line);
    if (cliHost[sizeof cliHost - 1] != '\0') __builtin_trap();
    parseIpv4(line.c_str());
  }
  return 0;
}
