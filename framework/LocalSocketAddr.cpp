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

const char* LocalSocketAddr::toString(char* buffer) const {
  if (buffer == nullptr) return path;
  strcpy(buffer, path != nullptr ? path : "");
  return buffer;
}
