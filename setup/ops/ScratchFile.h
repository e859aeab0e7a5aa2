// A scratch file in the working directory through which the wizard rewrites a file of the
// server in place. The name is fresh and unique (created exclusively, so a planted file
// or link under a fixed name is never followed); the file is removed when the object ends.
#pragma once

#include <cstdio>
#include <string>

class ScratchFile {
 public:
  // Creates "temp.cfg.XXXXXX" in the working directory, open for writing.
  ScratchFile();
  // Closes and removes the scratch file.
  ~ScratchFile();

  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // True when the scratch file was created.
  bool isOpen() const { return stream != nullptr; }
  // The stream to write the new content to; owned by this object.
  FILE* out() const { return stream; }
  const std::string& path() const { return name; }

  // Flushes the scratch file and copies its content over `target`, which keeps its inode,
  // owner and permissions. Returns 0, or -1 when the copy failed (target may be partial
  // only when a write to it fails).
  int copyOver(const char* target);

 private:
  FILE* stream = nullptr;
  std::string name;
};
