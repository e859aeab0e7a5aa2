// Replaces a message file whole: the new content goes to a temporary file beside it,
// created without following links, and is renamed over the message only when it is
// completely on disk. On any failure the message stays as it was and the temporary is
// removed. The stream returned by stream() belongs to this object.
#pragma once

#include <cstdio>
#include <string>

class ReplacementFile {
 public:
  // `messagePath`: the file to replace; `tempPath`: the temporary's name, in the same
  // directory. Nothing is created yet.
  ReplacementFile(const char* messagePath, const char* tempPath);
  // Removes the temporary unless commit() succeeded.
  ~ReplacementFile();

  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Removes whatever stands under the temporary name (a link is removed, never
  // followed) and creates it exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600).
  // 0 or -1 (errno tells why).
  int open();
  // The buffered stream of the temporary, or null before open().
  FILE* stream() const { return file; }
  // Appends `length` bytes; 0 or -1.
  int write(const void* data, size_t length);
  // Gives the temporary the message file's permission bits, flushes and syncs it,
  // renames it over the message and syncs the directory, so the new name lasts too.
  // 0 or -1; on -1 the message is unchanged and the temporary removed.
  int commit();
  // Closes and removes the temporary (also done by the destructor).
  void discard();

  const std::string& getTempPath() const { return tempPath; }

 private:
  // Syncs the directory of the message (its entries); a failure is not reported.
  void syncDirectory() const;

  std::string messagePath;
  std::string tempPath;
  FILE* file;
  bool committed;
};
