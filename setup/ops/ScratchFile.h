// The replacement of one of the server's files by the wizard, which runs as root in
// folders the server's account may own. The file is found by walking its folders from the
// server's folder without following links (ServerFolderFile), and from then on every
// step works relative to the folder walked to: the original is opened there without
// following a link and must be a regular file with one name (a FIFO there is never
// waited on, a hard link never lets a file from elsewhere be read out or replaced); the
// new content goes to a temporary beside it, created exclusively there, which is renamed
// over the original there only once it is whole on disk, with the original's owner,
// group and permission bits, and only while the name still names the original that was
// read. On any failure the original stays byte for byte as it was, the temporary is
// removed, and the reason, naming the path, goes to the system log (identity "WIZARD").
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "framework/ReplacementFile.h"
#include "setup/ops/ServerFolderFile.h"

class ScratchFile {
 public:
  // Walks to `target` from `serverFolder`, opens it for reading and creates its temporary,
  // "<name>.zuvsetup-new", beside it (whatever stood under that name is removed, never
  // followed). A failure is logged; isOpen() then answers false.
  ScratchFile(const char* target, const std::string& serverFolder);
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

  // True when the original belongs to user `uid`. Otherwise logs that it does not belong
  // to `account`, removes the temporary (isOpen() is false from then on) and answers
  // false.
  [[nodiscard]] bool belongsTo(uid_t uid, const char* account);

  // Gives the new content the original's owner, group and permission bits (taken from the
  // file opened, never through a name) and puts it in the original's place. 0, or -1
  // (logged) when the original could not be read whole, its name names another file by
  // now, or the new content could not be written, synced or renamed.
  [[nodiscard]] int replace();

 private:
  // Logs "Unable to replace <target>: <reason>"; returns -1, the result of a failed
  // replace(), so that a failure there can be returned with its reason.
  int fail(const std::string& reason);

  ServerFolderFile walked;
  FILE* original = nullptr;
  struct stat status {};
  ReplacementFile::Identity read;  // the original, held for the replacement
  ReplacementFile replacement;
};
