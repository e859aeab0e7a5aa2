// The replacement of one of the server's files by the wizard, which runs as root in
// folders the server's user may own: the original is opened without following a link and
// must be a regular file (a FIFO there is never waited on); the new content goes to a
// temporary file beside it that is renamed over the original only once it is whole on
// disk, with the original's permission bits and the owner asked for, and only while the
// path still names the original that was read. On any failure the original stays byte
// for byte as it was, the temporary is removed, and the reason, naming the path, goes to
// the system log (identity "WIZARD").
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "framework/ReplacementFile.h"

class ScratchFile {
 public:
  // Opens `target` for reading and creates its temporary, "<target>.zuvsetup-new",
  // exclusively (whatever stood under that name is removed, never followed). A failure
  // is logged; isOpen() then answers false.
  explicit ScratchFile(const char* target);
  // Closes the original and removes the temporary unless replace() succeeded.
  ~ScratchFile();

  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // True when the original is open for reading and the temporary for writing.
  [[nodiscard]] bool isOpen() const {
    return original != nullptr && replacement.stream() != nullptr;
  }
  // The original's stream; owned by this object.
  FILE* in() const { return original; }
  // The stream of the new content; owned by this object.
  FILE* out() const { return replacement.stream(); }

  // Gives the new content the original's owner, group and permission bits (taken from the
  // file opened, never through the path) and puts it in the original's place. 0, or -1
  // (logged) when the original could not be read whole, the path names another file by
  // now, or the new content could not be written, synced or renamed.
  [[nodiscard]] int replace();
  // The same with owner `uid` and group `gid`.
  [[nodiscard]] int replace(uid_t uid, gid_t gid);

 private:
  // Logs "Unable to replace <target>: <reason>"; returns -1.
  [[nodiscard]] int fail(const std::string& reason);

  std::string target;
  FILE* original = nullptr;
  struct stat status {};
  ReplacementFile::Identity read;  // the original, held for the replacement
  ReplacementFile replacement;
};
