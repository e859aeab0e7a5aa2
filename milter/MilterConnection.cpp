/*
 * Serves reads from a read-ahead buffer that one receive of the wrapped socket fills; sends pass
 * straight through.
 */
#include "milter/MilterConnection.h"

#include <cstring>

int MilterConnection::send(const void* data, int length, int flags, int timeoutMs) {
  return socket->send(data, length, flags, timeoutMs);
}

int MilterConnection::recv(void* out, int size, int flags, int timeoutMs) {
  if (size <= 0) return 0;
  if (begin == end) {
    // With the buffer empty, a read of 4096 bytes or more goes to the socket directly, unbuffered.
    if (size >= kBufferSize) return socket->recv(out, size, flags, timeoutMs);
    int got = socket->recv(buffer, kBufferSize, flags, timeoutMs);
    if (got <= 0) return got;
    begin = 0;
    end = got;
  }
  int count = end - begin < size ? end - begin : size;
  memcpy(out, buffer + begin, count);
  begin += count;
  return count;
}
