#include "dkdaemons/DKMessageFile.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <sys/types.h>

#include "framework/ReplacementFile.h"

int DKMessageFile::feed(DK* dk, FILE* file, DK_STAT& status) {
  unsigned char piece[PIECE_SIZE];
  status = DK_STAT_OK;
  while (!std::feof(file) && !std::ferror(file)) {
    size_t length = std::fread(piece, 1, sizeof piece, file);
    if (std::ferror(file)) break;
    status = dk_message(dk, piece, length);
    if (status != DK_STAT_OK) break;
  }
  return std::ferror(file) ? -1 : 0;
}

DKMessageFile::Step DKMessageFile::prependHeader(const char* mailfile,
                                                 const ReplacementFile::Identity& read,
                                                 const char* header, size_t length,
                                                 size_t pieceSize) {
  if (mailfile == nullptr) return OPEN_MESSAGE;
  if (!read.isAt(mailfile)) return errno == ESTALE ? CHANGED : OPEN_MESSAGE;

  // The temporary's name is the message path with "tmp" after it, never shortened.
  const std::string tempPath = std::string(mailfile) + "tmp";
  ReplacementFile replacement(mailfile, tempPath.c_str());
  replacement.expect(read);
  if (replacement.open() != 0) return OPEN_TEMPORARY;
  if (replacement.write(header, length) != 0) return WRITE_HEADER;

  // The copy comes from the file that was read, through its own descriptor, whatever
  // the path names meanwhile, and no further than the file was long when it was read:
  // what is written to it since is no part of the message judged (and the commit then
  // refuses the changed file).
  std::unique_ptr<char[]> piece(new char[pieceSize]);
  const off_t end = read.knownSize();
  off_t offset = 0;
  while (offset < end) {
    size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(pieceSize), end - offset));
    ssize_t got = read.readAt(piece.get(), want, offset);
    if (got < 0) return COPY_MESSAGE;
    if (got == 0) break;
    if (replacement.write(piece.get(), static_cast<size_t>(got)) != 0) return COPY_MESSAGE;
    offset += got;
  }
  if (replacement.commit() != 0) return errno == ESTALE ? CHANGED : REPLACE;
  return DONE;
}
