// What both DomainKeys engines do with a message file: stream it to the library in
// 1024-byte pieces, and put a new header in front of it by replacing the file whole.
// Nothing here owns the library context or the stream it is handed.
#pragma once

#include <cstddef>
#include <cstdio>

#include "domainkeys/domainkeys.h"
#include "framework/ReplacementFile.h"

class DKMessageFile {
 public:
  // The size of the pieces that `feed` hands to the library.
  static const size_t PIECE_SIZE = 1024;
  // The size of the pieces in which the engines copy a message behind a new header.
  static const size_t COPY_PIECE_SIZE = 4096;

  // Where putting a header in front of a message stopped.
  enum Step {
    DONE = 0,
    OPEN_MESSAGE,    // no path, or nothing can be found under it
    OPEN_TEMPORARY,  // the file beside it could not be created
    WRITE_HEADER,    // writing the header failed
    COPY_MESSAGE,    // reading the message or writing the copy failed
    REPLACE,         // flushing the copy to disk or renaming it over the message failed
    CHANGED,         // the path names another file than the one that was read, or that
                     // file has been written to since
    BUSY,            // another request holds the temporary: it is at work on the message
  };

  // Whose header is put in front of the message: it names the header in failure texts.
  enum Header {
    SIGNATURE_HEADER = 0,  // "Append signature header: ..."
    AUTH_HEADER = 1,       // "Append [AUTH] header: ..."
  };

  // Feeds `file` from its current position to `dk` until its end or the first piece the
  // library refuses; `status` is the last piece's status. -1 on a read error, else 0.
  [[nodiscard]] static int feed(DK* dk, FILE* file, DK_STAT& status);

  // Replaces `mailfile` by a copy that begins with `header` (`length` bytes), copying the
  // file `read` (the one the header is about) in pieces of `pieceSize` bytes, when the
  // path still names that file. On any failure the message is left as it was.
  [[nodiscard]] static Step prependHeader(const char* mailfile,
                                          const ReplacementFile::Identity& read, const char* header,
                                          size_t length, size_t pieceSize);
  // The result text of a `step` that failed in putting `header` in front of the message
  // (CHANGED reads as OPEN_MESSAGE, BUSY as OPEN_TEMPORARY); a constant text. Null for
  // DONE.
  static const char* failureText(Header header, Step step);
};
