// Replaces a message file whole: the new content goes to a temporary file beside it,
// created without following links, and is renamed over the message only when it is
// completely on disk. On any failure the message stays as it was and the temporary is
// removed. Tied to the message as it was read, it replaces nothing once the path
// names another file. The file is named by its path, or by its name in a folder held
// open, relative to which every step then works. The stream returned by stream()
// belongs to this object.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <cstdio>
#include <string>

class ReplacementFile {
 public:
  // What a check of the file read, a copy from it or a commit came to. Every outcome but
  // kDone leaves the message as it was.
  struct [[nodiscard]] Result {
    enum Kind {
      kDone,        // the path names the file read, the copy is written, the message replaced
      kChanged,     // the path no longer names the file read (or none is known), or the
                    // file read has been written to since it was read
      kFailed,      // a system call failed (error): creating, writing, syncing, renaming
                    // the replacement, or looking up the path
      kReadFailed,  // reading the file read failed (error); only from copy()
    };

    static Result done() { return {kDone, 0}; }
    static Result changed() { return {kChanged, 0}; }
    static Result failed(int error) { return {kFailed, error}; }
    static Result readFailed(int error) { return {kReadFailed, error}; }

    bool isDone() const { return kind == kDone; }
    bool operator==(const Result& other) const = default;

    Kind kind;
    int error;  // the errno of kFailed and kReadFailed; 0 otherwise
  };

  // The file that was read, held open through a descriptor of its own: while it is held,
  // its device and inode numbers cannot pass to another file, so the path can be checked
  // against it, and it can be read again whatever the path names by then.
  class Identity {
   public:
    Identity() = default;
    // Closes the held descriptor.
    ~Identity();
    Identity(Identity&& other) noexcept;
    Identity& operator=(Identity&& other) noexcept;
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;

    // True while a file is held.
    [[nodiscard]] bool known() const { return fd >= 0; }
    // The size of the held file when it was identified (0 when none is held).
    [[nodiscard]] off_t knownSize() const { return fd >= 0 ? size : 0; }
    // kDone when `path` itself (a link is not followed) names the held file and that file
    // has the size, the modification time and the change time it had when it was
    // identified (so a rewrite in place, even at the same size, counts as a change);
    // kChanged when the path names something else, one of those differs or nothing is
    // held; kFailed with the error of lstat.
    Result check(const std::string& path) const;
    // The same for `name` in the open folder `folder` (or AT_FDCWD), without following
    // a link there (fstatat with AT_SYMLINK_NOFOLLOW).
    Result check(int folder, const std::string& name) const;
    // Reads up to `length` bytes of the held file from `offset` (the file's position is
    // neither used nor moved). The byte count, 0 at its end, or -1 (errno tells why).
    [[nodiscard]] ssize_t readAt(void* buffer, size_t length, off_t offset) const;

   private:
    friend class ReplacementFile;

    int fd = -1;
    // When it was identified:
    off_t size = 0;
    struct timespec modified {};  // st_mtim
    struct timespec changed {};   // st_ctim
  };

  // Holds the open file `fd` (through a duplicate of the descriptor); not known when
  // it cannot be duplicated or examined. `fd` stays the caller's.
  static Identity identify(int fd);

  // `messagePath`: the file to replace; `tempPath`: the temporary's name, in the same
  // directory. Nothing is created yet.
  ReplacementFile(const char* messagePath, const char* tempPath);
  // The file `name` in the open folder `folder`, with the temporary `tempName` beside it
  // (names without '/'). The folder's descriptor is duplicated and held (`folder` stays
  // the caller's): every step works relative to it (openat, fstatat without following a
  // link, renameat, unlinkat), so no path is resolved again and a folder on the way that
  // is renamed or swapped for a link later changes nothing. The temporary is not recorded
  // with TemporaryFiles. Nothing is created yet; when the descriptor cannot be
  // duplicated, open() fails.
  ReplacementFile(int folder, const char* name, const char* tempName);
  // Removes the temporary unless commit() succeeded.
  ~ReplacementFile();

  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) and holds
  // it locked until it is renamed away or removed (TemporaryFiles::createLocked): a
  // leftover under the name is removed (a link is removed, never followed), while a
  // temporary that another request holds is left alone and open() fails with EBUSY.
  // 0 or -1 (errno tells why).
  [[nodiscard]] int open();
  // The buffered stream of the temporary, or null before open().
  FILE* stream() const { return file; }
  // Appends `length` bytes; 0 or -1.
  [[nodiscard]] int write(const void* data, size_t length);
  // Appends the first `length` bytes of the file `read`, read in pieces of `pieceSize`
  // bytes through its own descriptor, whatever its path names by now, and never past the
  // size it had when it was identified: what was written to it since is not copied.
  // kDone; kChanged when it holds fewer bytes by now (or is not known, or `length` is
  // past its size); kReadFailed or kFailed (writing the copy) with the error.
  Result copy(const Identity& read, off_t length, size_t pieceSize);
  // Ties the replacement to the file `read`, which must outlive the commit: commit()
  // replaces the message only while its path names that file (see Identity::check).
  void expect(const Identity& read);
  // Gives the temporary the permission bits (0777) of the file read (through its descriptor,
  // never through the path), flushes and syncs it, renames it over the message and syncs
  // the directory, so the new name lasts too. kDone; otherwise the message is unchanged
  // and the temporary removed: kChanged when the path no longer names the file read (or
  // that file is not known), or when the temporary's name no longer names the temporary
  // written (which then stays); kFailed with the error of
  // the step that failed, EBADF before open(), EINVAL when expect() was not called.
  Result commit();
  // Closes and removes the temporary (also done by the destructor).
  void discard();

 private:
  // Syncs the directory of the message (its entries); a failure is not reported.
  void syncDirectory() const;
  // Creates the temporary in the held folder as TemporaryFiles::create does by path.
  [[nodiscard]] FILE* createInFolder();
  // Removes the temporary's name, then lets go of its lock (errno is kept).
  void removeTemporary();
  // Lets go of the temporary's name and its lock without touching the name (it was renamed
  // away, or names another file by now).
  void forgetTemporary();
  // Closes the descriptor that holds the lock of a temporary in a held folder.
  void releaseLock();
  bool inFolder() const { return folder != AT_FDCWD; }

  int folder;               // the held folder, or AT_FDCWD for paths
  std::string messagePath;  // the message's path, or its name in the held folder
  std::string tempPath;
  FILE* file;
  bool committed;
  const Identity* expected = nullptr;  // the file read, set by expect()
  int lockFd = -1;  // in a held folder: holds the temporary's lock (TemporaryFiles)
};
