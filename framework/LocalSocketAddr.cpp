/*
 * Owns one heap copy of a socket path: doCreate frees the old copy before taking a new one, and
 * the destructor frees the last.
 */
#include "framework/LocalSocketAddr.h"

#include <cstring>

LocalSocketAddr::~LocalSocketAddr() { doDestroy(); }

void LocalSocketAddr::doCreate(const char* newPath) {
  doDestroy();
  if (newPath == nullptr) return;
  size_t length = strlen(newPath);
  path = new char[length + 1];
  memcpy(path, newPath, length + 1);
}

void LocalSocketAddr::doDestroy() {
  delete[] path;
  path = nullptr;
}

const char* LocalSocketAddr::toString(char* buffer, size_t size) const {
  if (buffer == nullptr) return path;
  if (size == 0) return nullptr;
  // With size 4 and path "/tmp/s", three bytes are copied and buffer holds "/tm".
  size_t length = path != nullptr ? strnlen(path, size - 1) : 0;
  if (length > 0) memcpy(buffer, path, length);
  buffer[length] = '\0';
  return buffer;
}
