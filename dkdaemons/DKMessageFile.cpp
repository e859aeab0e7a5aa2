#include "dkdaemons/DKMessageFile.h"

#include <cerrno>
#include <string>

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

namespace {

// Where a step of the replacement stops: nowhere (DONE) when it was taken, CHANGED when
// the path no longer names the file read, else at `failure`.
DKMessageFile::Step stopOf(ReplacementFile::Result result, DKMessageFile::Step failure) {
  if (result.isDone()) return DKMessageFile::DONE;
  return result.kind == ReplacementFile::Result::kChanged ? DKMessageFile::CHANGED : failure;
}

}  // namespace

DKMessageFile::Step DKMessageFile::prependHeader(const char* mailfile,
                                                 const ReplacementFile::Identity& read,
                                                 const char* header, size_t length,
                                                 size_t pieceSize) {
  if (mailfile == nullptr) return OPEN_MESSAGE;
  Step stop = stopOf(read.check(mailfile), OPEN_MESSAGE);
  if (stop != DONE) return stop;

  // The temporary's name is the message path with "tmp" after it, never shortened.
  const std::string tempPath = std::string(mailfile) + "tmp";
  ReplacementFile replacement(mailfile, tempPath.c_str());
  replacement.expect(read);
  if (replacement.open() != 0) return errno == EBUSY ? BUSY : OPEN_TEMPORARY;
  if (replacement.write(header, length) != 0) return WRITE_HEADER;

  // The copy is of the file that was read, as long as it was then: what is written to it
  // since is no part of the message judged (and the commit then refuses the changed file).
  stop = stopOf(replacement.copy(read, read.knownSize(), pieceSize), COPY_MESSAGE);
  if (stop != DONE) return stop;
  return stopOf(replacement.commit(), REPLACE);
}

const char* DKMessageFile::failureText(Header header, Step step) {
  // One row per header, one text per step from OPEN_MESSAGE to REPLACE, in their order.
  static const char* const kTexts[][REPLACE] = {
      {
          "Append signature header: Unable to open message file",
          "Append signature header: Unable to open temporary message file",
          "Append signature header: Unable to write temporary message file",
          "Append signature header: Unable to write temporary mail file",
          "Append signature header: Unable to rename temporary message file",
      },
      {
          "Append [AUTH] header: Unable to open message file",
          "Append [AUTH] header: Unable to open temporary message file",
          "Append [AUTH] header: Unable to write temporary message file",
          "Append [AUTH] header: Unable to write temporary mail file",
          "Append [AUTH] header: Unable to rename temporary message file",
      },
  };
  if (step == DONE) return nullptr;
  // The header is about the file that was read: another one at the path is not there to
  // be opened.
  if (step == CHANGED) step = OPEN_MESSAGE;
  if (step == BUSY) step = OPEN_TEMPORARY;
  return kTexts[header][step - OPEN_MESSAGE];
}
