// An IPv4 socket address (the system's sockaddr_in record itself). toString returns
// a new[] array that the caller frees with delete[].
#pragma once

#include <netinet/in.h>

class InetSocketAddr {
 public:
  // 0.0.0.0, port 0.
  InetSocketAddr();
  // `ip` in dotted form (text that does not parse gives 0.0.0.0); the port's low 16 bits.
  InetSocketAddr(const char* ip, int port);
  InetSocketAddr(const InetSocketAddr& other);
  InetSocketAddr& operator=(const InetSocketAddr& other) = default;
  // Copies address and port only.
  InetSocketAddr& operator=(const sockaddr_in& other);

  // "a.b.c.d:port" in a new 128-byte array (caller frees with delete[]), or null.
  [[nodiscard]] char* toString() const;

  sockaddr_in& raw() { return address; }
  const sockaddr_in& raw() const { return address; }
  socklen_t length() const { return sizeof(address); }
  // The port in host byte order.
  int getPort() const { return ntohs(address.sin_port); }

 private:
  sockaddr_in address;
};
