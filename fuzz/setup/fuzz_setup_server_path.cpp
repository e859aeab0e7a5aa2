// Feeds arbitrary text as a file path that the server names to the check of whether it
// lies inside the server's folder: an accepted path never climbs out and names a file
// below the folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "setup/ops/ServerFolderFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The path as the server gives it, absolute, and made absolute as the wizard does.
  for (const std::string& path : {text, "/var/opt/zuvane/" + text}) {
    std::vector<std::string> inside;
    std::string reason = ServerFolderFile::refusalOf(path, "/var/opt/zuvane/", inside);
    if (!reason.empty()) {
      if (!inside.empty()) __builtin_trap();
      continue;
    }
    if (inside.empty() || path.compare(0, 1, "/") != 0) __builtin_trap();
    for (const std::string& part : inside) {
      if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
