#include "dkdaemons/DomainKeysVerifier.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "dkdaemons/DKAction.h"
#include "dkdaemons/DKMessageFile.h"
#include "dkdaemons/DKProperties.h"
#include "framework/LogClient.h"

namespace {

const size_t kNameBufferSize = 256;

const char* const kResultWords[] = {"pass",    "fail",      "softfail",
                                    "neutral", "temperror", "permerror"};
const char* const kActionKeys[] = {"actionOnPass",    "actionOnFail",      "actionOnSoftFail",
                                   "actionOnNeutral", "actionOnTempError", "actionOnPermError"};

// True when `text` holds no control byte (CR, LF, NUL, HTAB...) and no DEL: it can stand
// in a header line without ending it or hiding what follows.
bool isHeaderText(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7f) return false;
  }
  return true;
}

// The host or domain name of the machine into `name` (256 bytes): empty when the call
// fails, when Linux reports an unset name as "(none)", and when the name holds a byte
// that has no place in a header.
void machineName(int (*get)(char*, size_t), char* name) {
  std::memset(name, 0, kNameBufferSize);
  if (get(name, kNameBufferSize - 1) != 0) name[0] = '\0';
  name[kNameBufferSize - 1] = '\0';
  if (std::strcmp(name, "(none)") == 0 || !isHeaderText(name)) name[0] = '\0';
}

[[nodiscard]] int hostName(char* name, size_t length) { return gethostname(name, length); }
[[nodiscard]] int domainName(char* name, size_t length) { return getdomainname(name, length); }

}  // namespace

DomainKeysVerifier::DomainKeysVerifier(LogClient* log, DKProperties* properties,
                                       const char* mailfile)
    : DKEngine(log, mailfile), properties(properties) {}

const char* DomainKeysVerifier::resultWord(unsigned result) {
  return result <= DK_RESULT_PERMERROR ? kResultWords[result] : kResultWords[DK_RESULT_PERMERROR];
}

int DomainKeysVerifier::verifyMessage(unsigned& action, unsigned& result) {
  action = DK_ACTION_ERROR;
  errorMessage = kUnknownError;
  headerPlaced = false;

  File message(openMessage());
  if (!message) return fail("Unable to open message file");
  DK_STAT status = DK_STAT_OK;
  // Without a library handle no request can be verified.
  if (dklib == nullptr) {
    status = DK_STAT_NORESOURCE;
  } else {
    dk = dk_verify(dklib, &status);
    if (status == DK_STAT_OK && dk == nullptr) status = DK_STAT_NORESOURCE;
  }
  if (status != DK_STAT_OK) return fail(DK_STAT_to_string(status));
  if (DKMessageFile::feed(dk, message.get(), status) != 0) {
    return fail("Error reading message file");
  }
  if (status == DK_STAT_OK) status = dk_end(dk, nullptr);
  result = classify(status);
  // A result without an action key leaves the action as it was set above: ERROR.
  (void)getAction(result, action);
  return 0;
}

unsigned DomainKeysVerifier::classify(DK_STAT status) {
  if (status == DK_STAT_OK) {
    errorMessage = "Signature verified correctly.";
    logInfo(errorMessage);
    logInfo("Result: pass");
    return DK_RESULT_PASS;
  }
  errorMessage = DK_STAT_to_string(status);
  logError(errorMessage, -1);
  unsigned result = DK_RESULT_PERMERROR;
  const char* explanation = nullptr;
  switch (status) {
    case DK_STAT_BADSIG:
    case DK_STAT_NOKEY:
    case DK_STAT_BADKEY:
    case DK_STAT_REVOKED: {
      unsigned flags = static_cast<unsigned>(dk_policy(dk));
      if ((flags & DK_POLICY_FOUND) == 0) {
        result = DK_RESULT_PERMERROR;
        explanation = "Could not retrieve domain policy";
      } else if ((flags & DK_POLICY_SIGNSALL) != 0) {
        result = DK_RESULT_FAIL;
        explanation = "Domain signs all outgoing messages";
      } else if ((flags & DK_POLICY_TESTING) == 0) {
        result = DK_RESULT_SOFTFAIL;
        explanation = "Domain is not signing all outgoing mail";
      } else {
        result = DK_RESULT_NEUTRAL;
        explanation = "Domain is in testing mode";
      }
      break;
    }
    case DK_STAT_NOSIG:
      result = DK_RESULT_NEUTRAL;
      explanation = "Message has no signature";
      break;
    case DK_STAT_CANTVRFY:
    case DK_STAT_NORESOURCE:
      result = DK_RESULT_TEMPERROR;
      break;
    default:
      result = DK_RESULT_PERMERROR;
      break;
  }
  if (explanation != nullptr) logError(explanation, -1);
  std::string line = std::string("Result: ") + resultWord(result);
  logError(line.c_str(), -1);
  return result;
}

int DomainKeysVerifier::getAction(unsigned result, unsigned& action) {
  if (result > DK_RESULT_PERMERROR) return -1;
  unsigned id = 0;
  if (properties->getAttrId(kActionKeys[result], id) != 0) return -1;
  const char* value = properties->getProperty(id);
  if (value == nullptr) return 0;
  switch (value[0] | 0x20) {
    case 'p':
      action = DK_ACTION_PASS;
      break;
    case 'm':
      action = DK_ACTION_MATCH;
      break;
    case 'd':
      action = DK_ACTION_DISCARD;
      break;
    case 'e':
      action = DK_ACTION_ERROR;
      break;
    default:
      break;
  }
  return 0;
}

int DomainKeysVerifier::appendAuthHeader(unsigned result) {
  char host[kNameBufferSize];
  char domain[kNameBufferSize];
  machineName(hostName, host);
  machineName(domainName, domain);

  const char* address = dk != nullptr ? dk_address(dk) : nullptr;
  const char* tag = nullptr;
  if (address != nullptr && address[0] == 'F') tag = "from=";
  if (address != nullptr && address[0] == 'S') tag = "sender=";
  // The library gives no address that holds a control byte; should one come all the same,
  // the header is left out rather than carry it (the address printed otherwise would not
  // be the one that was verified).
  if (tag == nullptr || !isHeaderText(address + 1)) {
    logError("Append [AUTH] header: Invalid address in signature", -1);
    return -1;
  }

  // The header is sized to what it holds, so a long address never cuts it. A host without a
  // domain name is named alone, without a dot after it.
  const char* format = "%s %s%s%s\r\n %s%s; domainkeys=%s\r\n";
  const char* dot = domain[0] != '\0' || host[0] == '\0' ? "." : "";
  const char* word = resultWord(result);
  int needed = std::snprintf(nullptr, 0, format, "Authentication-Results:", host, dot, domain, tag,
                             address + 1, word);
  if (needed < 0) {
    logError("Append [AUTH] header: Unable to write temporary message file", -1);
    return -1;
  }
  // The header goes into the message's header block, which must stay one that the library
  // reads whole: past its limit a signature that verified now would no longer be checked,
  // and every retry of a temporary failure would take the block closer to it. Left out
  // then; the answer stands.
  if (static_cast<size_t>(needed) > dk_headroom(dk)) {
    logError("Append [AUTH] header: The header would take the header block past 1 MiB", -1);
    return -1;
  }
  std::unique_ptr<char[]> header(new char[needed + 1]);
  std::snprintf(header.get(), needed + 1, format, "Authentication-Results:", host, dot, domain, tag,
                address + 1, word);

  const char* failure =
      placeHeader(DKMessageFile::AUTH_HEADER, header.get(), static_cast<size_t>(needed));
  if (failure != nullptr) return -1;
  headerPlaced = true;
  logInfo("Append \"Authentication-Results\" header completed.");
  return 0;
}

bool DomainKeysVerifier::verdictHolds() {
  if (headerPlaced) return true;
  // Another request is replacing the message: the file verified is about to give way to
  // its copy, so the result would soon be about a file no longer there.
  if (messageBusy) {
    errorMessage = DKMessageFile::failureText(DKMessageFile::AUTH_HEADER, DKMessageFile::BUSY);
    return false;
  }
  if (!messageGone) {
    ReplacementFile::Result found = messageRead.check(mailfile != nullptr ? mailfile : "");
    if (found.isDone()) return true;
    if (found.kind == ReplacementFile::Result::kChanged) noteMessageGone();
  }
  (void)fail("Unable to open message file");  // the false below reports it
  return false;
}
