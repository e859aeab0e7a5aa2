// One packet of the milter protocol as it travels: a 32-bit length (network byte
// order) counting the command byte and the data, the command letter, then the data.
// The record owns its data unless `borrowed` is set (a body piece lends its buffer).
#pragma once

#include <arpa/inet.h>

#include <cstdint>

struct MilterPacket {
  // Largest length field that is read from the milter (command byte included).
  static constexpr uint32_t kMaxLength = 0x100000;

  uint32_t length = 0;  // network byte order; 0 means no packet
  char command = 0;
  char* data = nullptr;
  bool borrowed = false;

  MilterPacket() = default;
  MilterPacket(const MilterPacket&) = delete;
  MilterPacket& operator=(const MilterPacket&) = delete;
  ~MilterPacket() { clear(); }

  // Releases owned data and empties the record (length 0, no data).
  void clear() {
    if (!borrowed) delete[] data;
    data = nullptr;
    borrowed = false;
    length = 0;
    command = 0;
  }

  // The length in host byte order.
  uint32_t hostLength() const { return ntohl(length); }
  // Number of data bytes (length less the command byte); 0 for an empty packet.
  uint32_t dataLength() const {
    uint32_t n = hostLength();
    return n > 0 ? n - 1 : 0;
  }
  // Sets the length field from the number of data bytes.
  void setDataLength(uint32_t bytes) { length = htonl(bytes + 1); }
};
