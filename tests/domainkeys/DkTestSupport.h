// Helpers of the DomainKeys tests: fixture keys, signing and verifying whole messages through
// the library's calls (in one piece or in given pieces), and files in a scratch folder.
#pragma once

#include "domainkeys/domainkeys.h"

#include <string>
#include <vector>

namespace zuv::dktest {

// The text of a file in tests/domainkeys/data.
std::string fixture(const std::string& name);
std::string fixturePath(const std::string& name);
// Base64 of the DER public key of a PEM private key, as a key record's p= carries it.
std::string publicKeyBase64(const std::string& pem);
// "k=rsa; p=..." for a PEM private key.
std::string keyRecord(const std::string& pem);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// A fresh folder under /tmp, removed with its files by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

struct SignResult {
  DK_STAT status = DK_STAT_INTERNAL;
  std::string signature;  // b=
  std::string headers;    // h= (dk_headers)
  std::string domain;     // dk_from
  std::string header;     // the whole DomainKey-Signature header as the signing daemon writes it
  size_t headroom = 0;    // dk_headroom: the signing daemon writes the header only when it fits
};

// Signs `message` (canon 0 simple, 1 nofws; options for dk_setopts, 0 for none) fed in
// `pieces` (sizes; empty: one piece; the rest of the message follows in one piece).
SignResult sign(DK_LIB* lib, const std::string& pem, int canon, const std::string& message,
                int options = 0, const std::vector<size_t>& pieces = {},
                const std::string& selector = "sel");

struct VerifyResult {
  DK_STAT status = DK_STAT_INTERNAL;
  std::string address;  // dk_address
  int policy = -1;      // dk_policy, when asked
};

// Verifies `message` fed in `pieces` as above; asks dk_policy when `askPolicy`.
VerifyResult verify(DK_LIB* lib, const std::string& message, bool askPolicy = false,
                    const std::vector<size_t>& pieces = {});

// Random piece sizes (0 to maxPiece, empty pieces included) that cover `total` bytes.
std::vector<size_t> randomPieces(size_t total, size_t maxPiece, unsigned seed);

}  // namespace zuv::dktest
