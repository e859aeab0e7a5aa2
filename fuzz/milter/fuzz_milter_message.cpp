// Feeds arbitrary bytes to the bridge as a message file: the header reader and the
// body pieces must stay within their windows, and every header packet must hold a
// name and a value, each ended by its NUL.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "framework/LogClient.h"
#include "milter/MilterPacket.h"
#include "milter/MilterZuv.h"

namespace {

// The one message file of this process, removed at exit.
struct MessageFile {
  MessageFile() {
    snprintf(path, sizeof(path), "/tmp/fuzz-milter-message-%d", static_cast<int>(getpid()));
  }
  ~MessageFile() { unlink(path); }
  char path[64];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LogClient log("fuzz_milter_message");
  static MessageFile message;
  static bool ready = false;
  if (!ready) {
    log.setLogType(LogClient::kFile, "/dev/null");
    log.setLogLevel(0);
    ready = true;
  }
  const char* path = message.path;
  FILE* file = fopen(path, "w");
  if (file == nullptr) return 0;
  fwrite(data, 1, size, file);
  fclose(file);

  MilterZuv zuv(&log);
  if (zuv.openMessage(path) != 0) return 0;
  MilterPacket packet;
  size_t bodyBytes = 0;
  while (zuv.isHeadersSection() && !zuv.isEOF()) {
    int result = zuv.getNextHeader(packet);
    if (result != 0) break;
    uint32_t length = packet.dataLength();
    // name NUL value NUL
    if (length < 2 || packet.data[length - 1] != '\0' ||
        memchr(packet.data, '\0', length - 1) == nullptr)
      __builtin_trap();
  }
  if (zuv.getBodyOffset() < 0 || static_cast<size_t>(zuv.getBodyOffset()) > size) __builtin_trap();
  while (!zuv.isEOF()) {
    int result = zuv.getNextBodySection(packet);
    if (result != 0) break;
    if (packet.dataLength() == 0 || packet.dataLength() > 8192) __builtin_trap();
    bodyBytes += packet.dataLength();
  }
  if (bodyBytes > size) __builtin_trap();
  if (zuv.closeMessage() != 0) __builtin_trap();  // a file only read closes cleanly
  return 0;
}
