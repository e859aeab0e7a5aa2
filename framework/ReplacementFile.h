// Replaces a message file whole: the new content goes to a temporary file beside it,
// created without following links, and is renamed over the message only when it is
// completely on disk. On any failure the message stays as it was and the temporary is
// removed. Tied to the message as it was read, it replaces nothing once the path
// names another file. The stream returned by stream() belongs to this object.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

class ReplacementFile {
 public:
  // What tells the file that was read from any other: device, inode and size.
  struct Identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
  };

  // The identity of the open file `fd`; not known when it cannot be examined.
  static Identity identify(int fd);
  // Opens `path` for reading when it is still the file `read` (known, same device,
  // inode and size). The stream belongs to the caller; null with errno ESTALE when the
  // path names another file (or `read` is not known), other errno values from fopen.
  static FILE* reopen(const char* path, const Identity& read);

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
  // From now on commit() replaces the message only while its path names the file
  // `read` (see reopen()).
  void expect(const Identity& read);
  // Gives the temporary the message file's permission bits, flushes and syncs it,
  // renames it over the message and syncs the directory, so the new name lasts too.
  // 0 or -1; on -1 the message is unchanged and the temporary removed; errno ESTALE
  // when the path no longer names the expected file.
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
  Identity expected;
  bool tied = false;  // expect() was called
};
