// Opens the files that a request names (a message file) and the files that a daemon reads
// for every request (the signer's key) so that no open can hold up a worker and no read
// outgrows the file: only a regular file is opened, without blocking (a FIFO, a device or
// a socket is never waited on) and, for a message, without following a link in the last
// part of its path. The stream reads at most the bytes that the file had when it was
// opened, whatever is written to it meanwhile. Stateless; safe in every thread.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "framework/ReplacementFile.h"

class MessageFile {
 public:
  enum Links {
    kNoLinks,      // a link in the path's last part is refused (a message file)
    kFollowLinks,  // a link is followed to the file it names (a configured key file)
  };

  MessageFile() = delete;

  // Opens `path` read-only: it is looked at first (lstat, or stat when links are followed)
  // and opened only when it is a regular file, then opened with O_RDONLY | O_NONBLOCK |
  // O_NOCTTY | O_CLOEXEC (and O_NOFOLLOW for kNoLinks) and checked again on the open
  // descriptor (fstat), so a path that is changed in between is refused as well; the
  // descriptor then blocks as a regular file's does. Returns the descriptor and its size
  // in `size`, or -1 with errno: ELOOP for a link, EISDIR for a folder, EINVAL for any
  // other kind of file (FIFO, device, socket), or the error of lstat, open or fstat.
  [[nodiscard]] static int openRegular(const char* path, Links links, off_t& size);

  // A read-only stdio stream over `path` opened as openRegular does. It ends where the
  // file ended when it was opened; fseek and ftell work within those bytes. When `held`
  // is given it receives the identity of the opened file (ReplacementFile::identify), and
  // the stream ends at the identity's size. Null with errno as for openRegular (ENOMEM
  // when no stream can be made); `held` is then not known.
  [[nodiscard]] static FILE* open(const char* path, ReplacementFile::Identity* held = nullptr,
                                  Links links = kNoLinks);
};
