// Feeds arbitrary bytes to the bridge's request parser as the mail server's request,
// with the limits the reading gives it (at most 12287 bytes, ended by a NUL).
#include <cstdint>
#include <cstring>
#include <memory>

#include "milter/MilterRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MilterRequest::kBufferSize - 1) return 0;
  // Exactly the received bytes and the NUL: a read beyond them is reported.
  std::unique_ptr<char[]> text(new char[size + 1]);
  memcpy(text.get(), data, size);
  text[size] = '\0';
  MilterRequest request;
  MilterRequest::Outcome outcome = request.parse(text.get(), static_cast<int>(size));
  if (outcome == MilterRequest::kVerify) {
    if (request.path.size() > 255 || request.sender.size() > 255 || request.heloName.size() > 255 ||
        request.clientAddress.size() > 47 || request.clientPort.size() > 7 ||
        request.clientHostName.size() > 255)
      __builtin_trap();
  }
  if (outcome == MilterRequest::kError && request.errorText()[0] != 'E') __builtin_trap();
  return 0;
}
