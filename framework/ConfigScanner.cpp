#include "framework/ConfigScanner.h"

#include <cstring>
#include <new>

namespace {

// The buffers hold a token of the whole buffer with its NUL and a byte to spare.
constexpr size_t kAllocation = ConfigScanner::kBufferSize + 2;

}  // namespace

ConfigScanner::ConfigScanner()
    : startCondition(kBeforeName),
      length(0),
      position(0),
      filled(0),
      atEnd(false),
      overflow(false) {}

ConfigScanner::~ConfigScanner() = default;

bool ConfigScanner::restart() {
  if (buffer == nullptr) buffer.reset(new (std::nothrow) char[kAllocation]);
  if (text == nullptr) text.reset(new (std::nothrow) char[kAllocation]);
  if (buffer == nullptr || text == nullptr) return false;
  position = 0;
  filled = 0;
  atEnd = false;
  overflow = false;
  clearToken();
  startCondition = kBeforeName;
  return true;
}

void ConfigScanner::refill() {
  int keep = filled - position;
  if (keep > 0 && position > 0) {
    memmove(buffer.get(), buffer.get() + position, static_cast<size_t>(keep));
  }
  position = 0;
  filled = keep;
  // One byte of the buffer stays unused, so a token with the byte after it must fit
  // in kBufferSize - 1 bytes.
  int toRead = kBufferSize - keep - 1;
  if (toRead <= 0) {
    // The token does not fit: the load fails (ConfigParser::doParse reports it).
    overflow = true;
    atEnd = true;
    return;
  }
  if (toRead > kReadSize) toRead = kReadSize;
  int got = readInput(buffer.get() + filled, toRead);
  if (got <= 0) {
    atEnd = true;
    return;
  }
  filled += got;
}

int ConfigScanner::peek(int offset) {
  while (position + offset >= filled) {
    if (atEnd) return -1;
    refill();
  }
  return static_cast<unsigned char>(buffer[position + offset]);
}

void ConfigScanner::take(int n) {
  memcpy(text.get(), buffer.get() + position, static_cast<size_t>(n));
  text[n] = '\0';
  length = n;
  position += n;
}

void ConfigScanner::clearToken() {
  text[0] = '\0';
  length = 0;
}
