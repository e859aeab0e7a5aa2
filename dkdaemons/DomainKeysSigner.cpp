#include "dkdaemons/DomainKeysSigner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dkdaemons/DKAction.h"
#include "dkdaemons/DKMessageFile.h"
#include "dkdaemons/DKSProperties.h"
#include "framework/LogClient.h"
#include "framework/MessageFile.h"
#include "framework/PropertyTable.h"

namespace {

const size_t kKeyBufferSize = 4096;
// Room in the signature header for what is not a configured or computed value: the header
// name, the canonicalization name and the fixed text of the format.
const size_t kHeaderFixedRoom = 128;

}  // namespace

DomainKeysSigner::DomainKeysSigner(LogClient* log, DKSProperties* properties)
    : DKEngine(log, nullptr), properties(properties) {}

int DomainKeysSigner::createSignature(unsigned& status, unsigned char* sig, unsigned len) {
  status = DK_ACTION_ERROR;
  errorMessage = kUnknownError;

  const char* keyPath = properties->getProperty(DKSProperties::PRIVATE_KEY_PATH);
  char key[kKeyBufferSize];
  {
    // Read for every request: a FIFO or a device under the configured path must not hold
    // the worker, so only a regular file is opened (a link to one is the administrator's
    // and is followed).
    File keyFile(MessageFile::open(keyPath, nullptr, MessageFile::kFollowLinks));
    if (!keyFile) {
      int error = errno;
      errorMessage = "Unable to open private key file";
      char reason[128];
      log->logError("Unable to open private key file: %s: %s", keyPath != nullptr ? keyPath : "",
                    strerror_r(error, reason, sizeof reason));
      return -1;
    }
    size_t length = std::fread(key, 1, kKeyBufferSize, keyFile.get());
    if (std::ferror(keyFile.get()) || length == kKeyBufferSize) {
      errorMessage = "Private key from file exceds maximum length";
      log->logError("Private key from file: %s exceds maximum length", keyPath);
      return -1;
    }
    key[length] = '\0';
  }

  // Without a library handle no request can be signed.
  if (dklib == nullptr) return fail(DK_STAT_to_string(DK_STAT_NORESOURCE));

  const int canon =
      PropertyTable::startsWithLetter(*properties, DKSProperties::CANONICALIZATION, 's')
          ? DK_CANON_SIMPLE
          : DK_CANON_NOFWS;
  DK_STAT libStatus = DK_STAT_OK;
  dk = dk_sign(dklib, &libStatus, canon);
  if (libStatus == DK_STAT_OK && dk == nullptr) libStatus = DK_STAT_NORESOURCE;
  if (libStatus == DK_STAT_OK &&
      PropertyTable::startsWithLetter(*properties, DKSProperties::REMOVE_HEADERS, 'y')) {
    libStatus = dk_setopts(dk, DKOPT_RDUPE);
  }
  if (libStatus != DK_STAT_OK) return fail(DK_STAT_to_string(libStatus));

  {
    File message(openMessage());
    if (!message) return fail("Unable to open message file");
    if (DKMessageFile::feed(dk, message.get(), libStatus) != 0) {
      return fail("Error reading message file");
    }
  }
  if (libStatus == DK_STAT_OK) libStatus = dk_end(dk, nullptr);
  if (libStatus == DK_STAT_OK) libStatus = dk_getsig(dk, key, sig, len);
  if (libStatus != DK_STAT_OK) return fail(DK_STAT_to_string(libStatus));
  return 0;
}

int DomainKeysSigner::signMessage(unsigned& status, unsigned char* sig) {
  errorMessage = kUnknownError;
  status = DK_ACTION_ERROR;

  const char* canonName =
      PropertyTable::startsWithLetter(*properties, DKSProperties::CANONICALIZATION, 's') ? "simple"
                                                                                         : "nofws";
  const char* selector = properties->getProperty(DKSProperties::SELECTOR);
  if (selector == nullptr) selector = "";

  int listLength = dk_headers(dk, nullptr);
  if (listLength < 1) return fail(kUnknownError);
  std::unique_ptr<char[]> headerList(new char[listLength + 1]);
  std::memset(headerList.get(), 0, listLength + 1);
  dk_headers(dk, headerList.get());
  const char* domain = dk_from(dk);
  if (domain == nullptr) return fail(kUnknownError);

  const char* signature = reinterpret_cast<const char*>(sig);
  size_t size = static_cast<size_t>(listLength) + std::strlen(signature) + std::strlen(selector) +
                std::strlen(domain) + kHeaderFixedRoom;
  std::unique_ptr<char[]> header(new char[size]);
  int length = std::snprintf(
      header.get(), size, "%s a=rsa-sha1; q=dns; c=%s;\r\n  s=%s; d=%s;\r\n  b=%s;\r\n  h=%s;\r\n",
      "DomainKey-Signature:", canonName, selector, domain, signature, headerList.get());
  if (length < 0 || static_cast<size_t>(length) >= size) return fail(kUnknownError);
  // Signed, the message must still be one whose headers a verifier takes whole: a header
  // block that the signature (with its h= list) makes too long is not signed.
  if (static_cast<size_t>(length) > dk_headroom(dk)) return fail(DK_STAT_to_string(DK_STAT_SYNTAX));

  const char* failure =
      placeHeader(DKMessageFile::SIGNATURE_HEADER, header.get(), static_cast<size_t>(length));
  if (failure != nullptr) {
    errorMessage = failure;
    return -1;
  }
  errorMessage = "Append signature header to message completed.";
  logInfo(errorMessage);
  status = DK_ACTION_PASS;
  return 0;
}
