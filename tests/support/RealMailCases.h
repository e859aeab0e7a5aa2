// Messages as mail servers really carry them, with who signs each and what is expected of
// it, shared by the DomainKeys library's tests and the daemons' end-to-end tests: a sender
// header outside the signature never becomes the verified sender, removing repeated headers
// keeps the sender's header signed, a Sender: without an address gives none, odd header
// lines and headers-only mail are signed and checked as Mail::DKIM does, bare line feeds in
// simple canonicalization, and tag values Mail::DKIM reads leniently; sending addresses with
// control bytes or with a local part that is neither a dot-atom nor a quoted string, which
// are none, and nofws bodies ending in lines of bare LFs, where RFC 4870 and Mail::DKIM part. The keys are each test world's own: every domain used has a
// key under selector "sel" there.
#pragma once

#include "domainkeys/domainkeys.h"

#include <string>
#include <vector>

namespace zuv::test {

enum class MailSigner {
  None,              // the message stays unsigned
  Ours,              // this project's signer
  OursWithoutDupes,  // this project's signer with repeated headers left out (removeHeaders)
  MailDkim,          // Mail::DKIM without h=
  MailDkimWithList,  // Mail::DKIM with h=
};

struct RealMailCase {
  const char* name;
  std::string message;
  MailSigner signer;
  bool nofws;
  // What happens to the signed message on its way (null: nothing).
  std::string (*change)(const std::string& signedMessage);
  const char* mailDkimDomain;  // Mail::DKIM's d= ("" the sender's domain)
  // Our signer: the status (a refused message goes no further) and the h= it writes
  // (null: not checked).
  DK_STAT signStatus;
  const char* headerList;
  // Verifying here: the status and dk_address; Mail::DKIM's verdict of the same bytes.
  DK_STAT status;
  const char* address;
  const char* mailDkim;
  // Also run through the built daemons (those rows use example.com only).
  bool daemons;
};

const std::vector<RealMailCase>& realMailCases();

}  // namespace zuv::test
