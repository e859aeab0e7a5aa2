// The path of a UNIX-domain socket, held as an owned heap copy.
#pragma once

#include <cstddef>

class LocalSocketAddr {
 public:
  LocalSocketAddr() : path(nullptr) {}
  virtual ~LocalSocketAddr();

  LocalSocketAddr(const LocalSocketAddr&) = delete;
  LocalSocketAddr& operator=(const LocalSocketAddr&) = delete;

  // Keeps a copy of `path` (replacing an earlier one).
  void doCreate(const char* path);
  // Frees the copy.
  void doDestroy();
  // Null `buffer`: the stored path itself (or null). Otherwise copies the path (or an
  // empty text) into `buffer` of `size` bytes, cut to its first size - 1 bytes, and
  // returns `buffer`; with a size of 0 nothing is written and the result is null.
  const char* toString(char* buffer, size_t size = 0) const;

 private:
  char* path;
};
