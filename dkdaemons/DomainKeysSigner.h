// The signing engine: for one request it signs the message file with the configured key
// and selector and puts a "DomainKey-Signature:" header in front of the file. One engine
// per worker thread; the library handle is shared by the whole process.
#pragma once

#include "domainkeys/domainkeys.h"

class LogClient;
class DKSProperties;

class DomainKeysSigner {
 public:
  DomainKeysSigner(LogClient* log, DKSProperties* properties);
  ~DomainKeysSigner();
  DomainKeysSigner(const DomainKeysSigner&) = delete;
  DomainKeysSigner& operator=(const DomainKeysSigner&) = delete;

  // Creates the process-wide library handle, releasing an earlier one first. 0 when a
  // handle was created, -1 when none was, 1 when the library reported a failure.
  static int init();
  // Releases the process-wide library handle when there is one.
  static void cleanup();
  // The process-wide library handle, or null.
  static DK_LIB* getDKLib();

  // The message file of the current request; the text is not copied.
  void setMailfile(const char* path);
  // Reads the private key and signs the message into `sig` (`len` bytes). 0 on success;
  // -1 with the result text set. `status` is DKAction ERROR on return either way.
  int createSignature(unsigned& status, unsigned char* sig, unsigned len);
  // Puts the signature header built from `sig` in front of the message file. 0 and
  // `status` PASS on success; -1 and ERROR otherwise, the message file unchanged.
  int signMessage(unsigned& status, unsigned char* sig);
  // The result text of the last call: a constant text, never to be freed; null after reset.
  const char* getErrorMessage() const;
  // Frees the per-message library context and clears the result text.
  DK_STAT reset();

  // Logs "<mailfile> text" at error level; a `status` other than -1 logs its library text.
  void logError(const char* text, int status);
  // Logs "<mailfile> text" at info level.
  void logInfo(const char* text);

 private:
  int fail(const char* text);

  static DK_LIB* dklib;

  DK* dk;
  LogClient* log;
  DKSProperties* properties;
  const char* mailfile;
  const char* errorMessage;
};
