// What the signing and the verification engine share: the process-wide library handle,
// the message file and result text of the current request, the per-message library
// context and the log lines about the message. The engine owns its context; the handle
// belongs to the process, the log and the texts to the callers.
#pragma once

#include <cstdio>
#include <memory>

#include "dkdaemons/DKMessageFile.h"
#include "domainkeys/domainkeys.h"
#include "framework/ReplacementFile.h"

class LogClient;

class DKEngine {
 public:
  DKEngine(const DKEngine&) = delete;
  DKEngine& operator=(const DKEngine&) = delete;

  // Creates the process-wide library handle, releasing an earlier one first. 0 when a
  // handle was created, -1 when none was, 1 when the library reported a failure.
  [[nodiscard]] static int init();
  // Releases the process-wide library handle when there is one.
  static void cleanup();
  // The process-wide library handle, or null.
  static DK_LIB* getDKLib();

  // The message file of the current request; the text is not copied.
  void setMailfile(const char* path);
  // The result text of the last call: a constant text, never to be freed; null after reset.
  const char* getErrorMessage() const;
  // Frees the per-message library context, lets go of the message file that was read
  // (and of its being gone or busy) and clears the result text. The library's status of freeing:
  // DK_STAT_OK, since only a context the engine holds is freed.
  DK_STAT reset();

  // Logs "<mailfile> text" at error level; a `status` other than -1 logs its library text.
  void logError(const char* text, int status);
  // Logs "<mailfile> text" at info level.
  void logInfo(const char* text);

 protected:
  DKEngine(LogClient* log, const char* mailfile);
  ~DKEngine();

  // Closes a stdio stream when it goes out of scope.
  struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  using File = std::unique_ptr<FILE, FileCloser>;

  static constexpr const char* kUnknownError = "Unknown error";

  // Sets `text` as the result text, logs it at error level and returns -1.
  [[nodiscard]] int fail(const char* text);
  // Opens the message file for reading (MessageFile: a regular file only, not through a
  // link, read up to the size it had when opened) and holds on to that file until reset()
  // (messageRead), so that a header about it is put in front of that file only; null
  // when it cannot.
  [[nodiscard]] FILE* openMessage();
  // Puts `header` (`length` bytes) in front of the message file read, copying it in pieces
  // of DKMessageFile::COPY_PIECE_SIZE bytes (DKMessageFile::prependHeader). Null when it is
  // in place, else the failure's text for `kind`, already logged (with the system's reason
  // where the system refused a step); another file under the path by now is
  // noteMessageGone'd, and a temporary held by another request is recorded (messageBusy).
  [[nodiscard]] const char* placeHeader(DKMessageFile::Header kind, const char* header,
                                        size_t length);
  // Logs that the path no longer names the message file read and records it as gone
  // (messageGone): nothing said about that file is about the one under the path.
  void noteMessageGone();

  static DK_LIB* dklib;

  DK* dk;
  LogClient* log;
  const char* mailfile;
  const char* errorMessage;
  ReplacementFile::Identity messageRead;
  bool messageGone = false;  // the path was found to name another file than messageRead
  bool messageBusy = false;  // another request was found at work on replacing the message
};
