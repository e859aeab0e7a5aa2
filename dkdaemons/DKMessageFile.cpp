#include "dkdaemons/DKMessageFile.h"

#include <cerrno>
#include <memory>
#include <string>

#include "framework/ReplacementFile.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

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
  std::unique_ptr<FILE, FileCloser> message(ReplacementFile::reopen(mailfile, read));
  if (!message) return errno == ESTALE ? CHANGED : OPEN_MESSAGE;

  // The temporary's name is the message path with "tmp" after it, never shortened.
  const std::string tempPath = std::string(mailfile) + "tmp";
  ReplacementFile replacement(mailfile, tempPath.c_str());
  replacement.expect(read);
  if (replacement.open() != 0) return OPEN_TEMPORARY;
  if (replacement.write(header, length) != 0) return WRITE_HEADER;

  std::unique_ptr<char[]> piece(new char[pieceSize]);
  while (!std::feof(message.get())) {
    size_t got = std::fread(piece.get(), 1, pieceSize, message.get());
    if (std::ferror(message.get())) return COPY_MESSAGE;
    if (got > 0 && replacement.write(piece.get(), got) != 0) return COPY_MESSAGE;
  }
  message.reset();
  if (replacement.commit() != 0) return errno == ESTALE ? CHANGED : REPLACE;
  return DONE;
}
