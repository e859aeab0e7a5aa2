// Feeds arbitrary bytes to the configuration reader as the content of a file, with a
// small key table, and checks what a load may leave in the store.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/ConfigProperties.h"
#include "framework/LogClient.h"

namespace {

class FuzzProperties : public ConfigProperties {
 public:
  using ConfigProperties::ConfigProperties;
  static constexpr const char* kNames[] = {"bindIp", "bindPort", "logType", "a", "b", "size"};
  int getAttrId(const char* name, unsigned& id) override {
    for (unsigned i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
      if (strcasecmp(name, kNames[i]) == 0) {
        id = i;
        return 0;
      }
    }
    return 1;
  }
  int setDefaults() override {
    addProperty(1, copyText("1982"));
    return 0;
  }
};

int contentFd() {
  static int fd = memfd_create("fuzz-config", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs past the fixed scan buffer (16384 bytes) are taken too: a token that does not
  // fit fails the load (result 1) instead of ending the process, which libFuzzer would
  // report.
  if (size > 3 * 16384) return 0;
  int fd = contentFd();
  if (fd < 0) abort();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  static LogClient log("fuzz_config_reader");
  static bool quiet = [] {
    log.setLogType(9, nullptr);  // a sink that writes nothing
    return true;
  }();
  (void)quiet;
  FuzzProperties properties(path.c_str(), &log);
  int result = properties.loadConfig();
  if (result != 0 && result != 1 && result != 2) abort();
  for (unsigned id = 0; id < 6; ++id) {
    const char* value = properties.getProperty(id);
    if (value == nullptr) continue;
    // Stored texts hold printable characters only and no blank.
    for (const char* p = value; *p != '\0'; ++p) {
      if (*p < '!' || *p > '~') abort();
    }
  }
  return 0;
}
