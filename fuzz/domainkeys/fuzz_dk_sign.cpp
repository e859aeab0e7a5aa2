// Feeds arbitrary messages to a signing context in pieces whose sizes come from the input,
// canonicalization and the removal of repeated headers chosen by its first byte; checks
// that a message the library accepts has a sending address without control bytes, keeps
// its header signed, and leaves less header room than the 1 MiB limit less its own headers.
#include "domainkeys/domainkeys.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

DK_LIB* library() {
  static DK_LIB* lib = [] {
    DK_STAT st;
    return dk_init(&st);
  }();
  return lib;
}

// True when the colon-separated `list` names `name` (without regard to case).
bool lists(const std::string& list, const char* name) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t colon = list.find(':', pos);
    size_t end = colon == std::string::npos ? list.size() : colon;
    if (end - pos == std::strlen(name) && strncasecmp(list.c_str() + pos, name, end - pos) == 0)
      return true;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  size_t maxPiece = static_cast<size_t>(mode >> 2) * 32 + 1;  // pieces of 1 to 2017 bytes
  data += 1;
  size -= 1;
  DK_STAT st;
  DK* dk = dk_sign(library(), &st, mode & 1);
  if (dk == nullptr) return 0;
  st = (mode & 2) ? dk_setopts(dk, DKOPT_RDUPE) : DK_STAT_OK;
  size_t pos = 0;
  unsigned step = 0;
  while (st == DK_STAT_OK && pos < size) {
    size_t n = (pos * 29 + ++step * 13) % (maxPiece + 1);
    if (n > size - pos) n = size - pos;
    st = dk_message(dk, data + pos, n);
    pos += n;
  }
  if (st == DK_STAT_OK) st = dk_end(dk, nullptr);
  (void)DK_STAT_to_string(st);
  std::string names(static_cast<size_t>(dk_headers(dk, nullptr)), '\0');
  dk_headers(dk, names.data());
  names.resize(names.size() - 1);
  const char* address = dk_address(dk);
  if (st == DK_STAT_OK) {
    // A signed message has a sending address, and the header it came from is signed.
    if (dk_from(dk) == nullptr || (address[0] != 'S' && address[0] != 'F')) __builtin_trap();
    if (!lists(names, address[0] == 'S' ? "Sender" : "From")) __builtin_trap();
    for (const char* a = address; *a != '\0'; ++a) {
      if (static_cast<unsigned char>(*a) < 0x20 || *a == 0x7f) __builtin_trap();
    }
    // The room and the message's header lines (a From: or Sender: among them) share 1 MiB.
    if (dk_headroom(dk) > 1024 * 1024 - 1 - std::strlen("From:a@b")) __builtin_trap();
  } else if (dk_headroom(dk) != 0) {
    __builtin_trap();
  }
  if (dk_free(dk, 1) != DK_STAT_OK) __builtin_trap();
  return 0;
}
