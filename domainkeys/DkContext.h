// The per-message context behind DK: takes the message in pieces, hashes the canonical form
// as it goes and, at the end, signs or verifies (with the DNS lookups of key and policy).
// Belongs to one thread; texts it returns live as long as the context.
#pragma once

#include "domainkeys/AddressParser.h"
#include "domainkeys/BodyCanonicalizer.h"
#include "domainkeys/Digest.h"
#include "domainkeys/DkLibrary.h"
#include "domainkeys/DnsTxtResolver.h"
#include "domainkeys/HeaderBlock.h"
#include "domainkeys/SignatureHeader.h"
#include "domainkeys/domainkeys.h"

#include <optional>
#include <string>

struct DK {
 public:
  // A signing context (with its canonicalization) or a verifying one (canon from c=).
  DK(DK_LIB* lib, bool signing, zuv::dk::Canonicalization canon);
  DK(const DK&) = delete;
  DK& operator=(const DK&) = delete;

  [[nodiscard]] bool ready() const { return digest_.ok(); }
  [[nodiscard]] DK_STAT setOptions(int options);
  [[nodiscard]] DK_STAT message(const unsigned char* data, size_t len);
  [[nodiscard]] DK_STAT end(DK_FLAGS* flags);
  [[nodiscard]] DK_STAT signature(const char* pem, unsigned char* buf, size_t len);
  int headerList(char* buf) const;
  size_t headroom() const;
  char* from();
  char* address() { return address_.data(); }
  int policy();

 private:
  [[nodiscard]] DK_STAT headersComplete();
  void hashField(const zuv::dk::HeaderField& field, bool nofws);
  // Makes `box` (from a Sender: header when `kind` is 'S', From: when 'F') the address that
  // dk_address and dk_from report and that the key and policy are checked against.
  void useSender(const std::optional<zuv::dk::Mailbox>& box, char kind);
  [[nodiscard]] DK_STAT endSigning();
  [[nodiscard]] DK_STAT endVerifying(DK_FLAGS* flags);
  // True when the signature's d= is the sending domain or one of its parents.
  bool signingDomainFits() const;

  enum class Phase { Headers, Body, Ended };

  DK_LIB* lib_;
  bool signing_;
  zuv::dk::Canonicalization canon_;
  int options_ = 0;
  Phase phase_ = Phase::Headers;
  DK_STAT failure_ = DK_STAT_OK;  // the first refusal of a piece; repeated afterwards
  zuv::dk::HeaderBlock headers_;
  zuv::dk::Digest digest_;
  std::optional<zuv::dk::BodyCanonicalizer> body_;
  std::string headerNames_;  // colon-separated names of the hashed headers
  std::string fieldBuffer_;
  std::optional<zuv::dk::Mailbox> sender_;
  // Verifying: whether sender_ came from a header that the signature covers.
  bool senderCovered_ = false;
  std::string address_ = "N";
  std::string from_;
  bool haveFrom_ = false;
  // Verifying: the first DomainKey-Signature header and what became of it.
  bool hasSignature_ = false;
  DK_STAT signatureStatus_ = DK_STAT_OK;
  std::optional<zuv::dk::SignatureHeader> signature_;
  // Signing: the finished digest, once dk_end succeeded.
  unsigned char digestValue_[zuv::dk::Digest::kSize] = {};
  bool digestReady_ = false;
  int policyFlags_ = -1;  // looked up once
  zuv::dk::DnsTxtResolver resolver_;
};
