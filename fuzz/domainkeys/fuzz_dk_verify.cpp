// Feeds arbitrary messages to a verifying context, in pieces whose sizes come from the input,
// with every DNS query answered in-process: key records from a fixed public key, policy
// records from a fixed policy. The seed corpus holds messages signed with that key. Checks
// that the sending address it reports holds no control byte, and that the room it leaves for
// a result header keeps the header block within what it reads.
#include "domainkeys/DnsQueryHook.h"
#include "domainkeys/domainkeys.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

const char kKeyRecord[] =
    "k=rsa; t=y; p=MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAxflYg7C/VAU10/cFlHd9vpoJgqYdHhsnGslWbiYVybN0y57e+wDNp3sz6wS15bFak4maZu9/l0rcKWpeiYxtF6ji8/ZaalZqC8ZeRBv160WtoTsFvootCvd7Guir0taW6MUeciDgCP9JZg97nK58jClKvSl5HwcHnHge6j8vze513qqOhDD6Gp3Oj5Avs/wiLE7wrf7pdvGm8p7RYuJYgYzFyCJ1E8UXyc9GfYBHm2AsWqTYIOaWrepjVV7tDz7EcFIUxdU6e85ojsRY6PGJ8UmgwBqJ0zeniRS6Nf9uzijPGe3sNywvAcotSQBQJZDIS45w5fC/TsGcQoxexoOgvwIDAQAB";

// Writes a DNS answer message for one TXT record of `name` (strings of at most 255 bytes).
int answerTxt(const char* name, const std::string& text, unsigned char* out, int outlen) {
  std::string m = {0x12, 0x34, static_cast<char>(0x81), static_cast<char>(0x80), 0, 1, 0, 1, 0, 0,
                   0,    0};
  std::string qname;
  for (const char* p = name; *p;) {
    const char* dot = std::strchr(p, '.');
    size_t n = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
    if (n == 0 || n > 63) return -1;
    qname.push_back(static_cast<char>(n));
    qname.append(p, n);
    p += n;
    if (*p == '.') ++p;
  }
  qname.push_back(0);
  m += qname;
  m += std::string("\0\x10\0\x01", 4);
  m += std::string("\xc0\x0c\0\x10\0\x01\0\0\0\x3c", 10);
  std::string rdata;
  for (size_t pos = 0; pos < text.size(); pos += 255) {
    std::string part = text.substr(pos, 255);
    rdata.push_back(static_cast<char>(part.size()));
    rdata += part;
  }
  m.push_back(static_cast<char>(rdata.size() >> 8));
  m.push_back(static_cast<char>(rdata.size() & 0xff));
  m += rdata;
  if (static_cast<int>(m.size()) > outlen) return -1;
  std::memcpy(out, m.data(), m.size());
  return static_cast<int>(m.size());
}

int fixedRecords(void*, const char* name, int, unsigned char* answer, int anslen, int* herr) {
  bool policy = std::strncmp(name, "_domainkey.", 11) == 0;
  int n = answerTxt(name, policy ? "o=-; t=y" : kKeyRecord, answer, anslen);
  if (n < 0) *herr = 3;  // NO_RECOVERY
  return n;
}

DK_LIB* library() {
  static DK_LIB* lib = [] {
    DK_STAT st;
    DK_LIB* l = dk_init(&st);
    zuv::dk::setDnsQueryHookForTesting(l, fixedRecords, nullptr);
    return l;
  }();
  return lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t maxPiece = static_cast<size_t>(data[0]) * 8 + 1;  // pieces of 1 to 2041 bytes
  data += 1;
  size -= 1;
  DK_STAT st;
  DK* dk = dk_verify(library(), &st);
  if (dk == nullptr) return 0;
  size_t pos = 0;
  st = DK_STAT_OK;
  unsigned step = 0;
  bool lastEmpty = false;
  while (st == DK_STAT_OK && pos < size) {
    size_t n = (pos * 31 + ++step * 17) % (maxPiece + 1);  // also empty pieces, never two in a row
    if (n == 0 && lastEmpty) n = 1;
    lastEmpty = n == 0;
    if (n > size - pos) n = size - pos;
    st = dk_message(dk, data + pos, n);
    pos += n;
  }
  DK_FLAGS flags = 0;
  const bool ended = st == DK_STAT_OK;
  if (ended) st = dk_end(dk, &flags);
  (void)DK_STAT_to_string(st);
  // The address a result header prints never holds a control byte or DEL.
  for (const char* a = dk_address(dk); *a != '\0'; ++a) {
    if (static_cast<unsigned char>(*a) < 0x20 || *a == 0x7f) __builtin_trap();
  }
  (void)dk_from(dk);
  // The room for header lines in front of the message is what its header block leaves of
  // 1 MiB (the CR of the empty line counted), known once dk_end has run; none when the
  // block is over the limit.
  size_t block = size;  // a message without an empty line is all header lines
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.substr(0, 2) == "\r\n") {
    block = 0;
  } else if (size_t end = text.find("\r\n\r\n"); end != std::string_view::npos) {
    block = end + 2;
  }
  const size_t limit = 1024 * 1024;
  size_t room = dk_headroom(dk);
  if (!ended || block + 1 >= limit) {
    if (room != 0) __builtin_trap();
  } else if (room != limit - block - 1) {
    __builtin_trap();
  }
  if (st != DK_STAT_OK) (void)dk_policy(dk);
  char names[1];
  if (dk_headers(dk, nullptr) <= static_cast<int>(sizeof(names))) dk_headers(dk, names);
  if (dk_free(dk, 1) != DK_STAT_OK) __builtin_trap();
  return 0;
}
