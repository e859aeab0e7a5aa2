// The path of a UNIX-domain socket, held as an owned heap copy.
#pragma once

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
  // empty text) into `buffer`, which must hold it, and returns `buffer`.
  const char* toString(char* buffer) const;

 private:
  char* path;
};
