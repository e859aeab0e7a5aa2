/*
 * Builds and prints IPv4 socket addresses: each constructor zeroes the whole record and sets
 * AF_INET before filling address and port.
 */
#include "framework/InetSocketAddr.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>

InetSocketAddr::InetSocketAddr() {
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
}

InetSocketAddr::InetSocketAddr(const char* ip, int port) {
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  if (ip == nullptr || inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  // Only the low 16 bits are kept, so 65537 becomes port 1; htons stores it in network order.
  address.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
}

InetSocketAddr::InetSocketAddr(const InetSocketAddr& other) : address(other.address) {}

// The family and the zeroed padding stay as the constructor set them.
InetSocketAddr& InetSocketAddr::operator=(const sockaddr_in& other) {
  address.sin_addr = other.sin_addr;
  address.sin_port = other.sin_port;
  return *this;
}

char* InetSocketAddr::toString() const {
  constexpr int kSize = 128;
  std::unique_ptr<char[]> text(new char[kSize]);
  // An IPv4 address takes at most 15 characters and ":65535" six more, so the text fits well
  // within the 127 bytes used.
  if (inet_ntop(AF_INET, &address.sin_addr, text.get(), kSize - 1) == nullptr) return nullptr;
  size_t used = strlen(text.get());
  snprintf(text.get() + used, static_cast<size_t>(kSize - 1) - used, ":%d",
           ntohs(address.sin_port));
  // release hands the array to the caller, who frees it with delete[].
  return text.release();
}
