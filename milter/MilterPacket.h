// One packet of the milter protocol as it travels: a 32-bit length (network byte
// order) counting the command byte and the data, the command letter, then the data.
// The record owns its data unless `borrowed` is set (a body piece lends its buffer).
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

struct MilterPacket {
  // Largest length field that is read from the milter (command byte included).
  static constexpr uint32_t kMaxLength = 0x100000;
  // The wire form: the 4-byte length field, the command byte, then the data.
  static constexpr size_t kLengthSize = 4;
  static constexpr size_t kCommandOffset = kLengthSize;
  static constexpr size_t kDataOffset = kCommandOffset + 1;
  // The data of an option negotiation packet: three 32-bit words, the protocol version,
  // the actions and the protocol flags, in that order.
  static constexpr size_t kOptionsSize = 12;
  static constexpr size_t kOptionsActionsOffset = 4;
  static constexpr size_t kOptionsProtocolOffset = 8;
  // The most bytes that one receive is asked for: a count that an int holds.
  static constexpr size_t kLargestReceive = 0x40000000;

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
