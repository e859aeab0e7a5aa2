// The signing engine: for one request it signs the message file with the configured key
// and selector and puts a "DomainKey-Signature:" header in front of the file. One engine
// per worker thread; the library handle is shared by the whole process.
#pragma once

#include "dkdaemons/DKEngine.h"

class LogClient;
class DKSProperties;

class DomainKeysSigner : public DKEngine {
 public:
  DomainKeysSigner(LogClient* log, DKSProperties* properties);

  // Reads the private key and signs the message into `sig` (`len` bytes). 0 on success;
  // -1 with the result text set. `status` is DKAction ERROR on return either way.
  [[nodiscard]] int createSignature(unsigned& status, unsigned char* sig, unsigned len);
  // Puts the signature header built from `sig` in front of the message file. 0 and
  // `status` PASS on success; -1 and ERROR otherwise, the message file unchanged.
  [[nodiscard]] int signMessage(unsigned& status, unsigned char* sig);

 private:
  DKSProperties* properties;
};
