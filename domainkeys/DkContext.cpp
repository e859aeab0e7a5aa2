#include "domainkeys/DkContext.h"

#include "domainkeys/Base64.h"
#include "domainkeys/KeyRecord.h"
#include "domainkeys/PolicyRecord.h"
#include "domainkeys/ThreadRsaContexts.h"

#include <cstring>
#include <unordered_map>
#include <vector>

using zuv::dk::Canonicalization;
using zuv::dk::HeaderBlock;
using zuv::dk::HeaderField;
using zuv::dk::sameFieldName;

DK::DK(DK_LIB* lib, bool signing, Canonicalization canon)
    : lib_(lib),
      signing_(signing),
      canon_(canon),
      digest_(lib->sha1),
      resolver_(lib->dnsHook, lib->dnsHookArg) {}

DK_STAT DK::setOptions(int options) {
  if ((options & ~DKOPT_RDUPE) != 0) return DK_STAT_ARGS;
  if (phase_ != Phase::Headers || headers_.state() != HeaderBlock::State::Collecting) {
    return DK_STAT_INTERNAL;
  }
  options_ = options;
  return DK_STAT_OK;
}

DK_STAT DK::message(const unsigned char* data, size_t len) {
  if (failure_ != DK_STAT_OK) return failure_;
  if (phase_ == Phase::Ended) return DK_STAT_INTERNAL;
  if (len > 0 && data == nullptr) return DK_STAT_ARGS;
  if (phase_ == Phase::Headers) {
    size_t used = headers_.feed(data, len);
    if (headers_.state() == HeaderBlock::State::Overflow) {
      // Too large a header block to sign or check; a verifier still reads on to tell a
      // message without any signature from a signed one that it cannot check.
      if (signing_ || headers_.signatureSeen()) return failure_ = DK_STAT_SYNTAX;
      return DK_STAT_OK;
    }
    if (headers_.state() == HeaderBlock::State::Collecting) return DK_STAT_OK;
    DK_STAT st = headersComplete();
    if (st != DK_STAT_OK) return failure_ = st;
    phase_ = Phase::Body;
    data += used;
    len -= used;
  }
  if (body_ && len > 0) body_->update(data, len);
  return DK_STAT_OK;
}

void DK::hashField(const HeaderField& field, bool nofws) {
  fieldBuffer_.clear();
  zuv::dk::appendCanonicalField(field, nofws, fieldBuffer_);
  digest_.update(fieldBuffer_.data(), fieldBuffer_.size());
  if (!field.named()) return;  // hashed when verifying without h=, but has no name to list
  if (!headerNames_.empty()) headerNames_.push_back(':');
  headerNames_.append(field.name);
}

namespace {

// The sending address among the fields from `first` on that `counts` admits: the address of
// the Sender: header when there is one (none when that header has no usable address: there
// is no falling back to From:), else that of the From: header. RFC 4870 names the Sender:
// header, then the From: header; a message carries at most one of each (RFC 5322 3.6), and
// one whose From: or Sender: headers name more than one address has no sending address at
// all (`ambiguous`): a reader shows one of them, a signature would vouch for another.
// Repeated with the same address, a header still names one sender (the last instance's
// text is reported, as Mail::DKIM takes it).
struct SendingAddress {
  std::optional<zuv::dk::Mailbox> mailbox;
  char kind = 'N';         // 'S' Sender:, 'F' From:, 'N' neither header was admitted
  bool ambiguous = false;  // the From: or the Sender: headers name different addresses
};

// The address that the admitted instances of one header name, and whether they agree.
struct HeaderInstances {
  const HeaderField* last = nullptr;
  std::optional<zuv::dk::Mailbox> mailbox;
  bool disagree = false;

  void add(const HeaderField& field) {
    std::optional<zuv::dk::Mailbox> box = zuv::dk::AddressParser::parse(field.value());
    if (last != nullptr && !zuv::dk::sameMailbox(mailbox, box)) disagree = true;
    last = &field;
    mailbox = std::move(box);
  }
};

template <typename Counts>
SendingAddress findSendingAddress(const std::vector<HeaderField>& fields, size_t first,
                                  Counts counts) {
  HeaderInstances sender;
  HeaderInstances from;
  for (size_t i = first; i < fields.size(); ++i) {
    const HeaderField& f = fields[i];
    if (!f.named() || !counts(f)) continue;
    if (sameFieldName(f.name, "Sender")) sender.add(f);
    if (sameFieldName(f.name, "From")) from.add(f);
  }
  SendingAddress out;
  out.ambiguous = sender.disagree || from.disagree;
  const HeaderInstances& chosen = sender.last != nullptr ? sender : from;
  if (chosen.last == nullptr) return out;
  out.kind = sender.last != nullptr ? 'S' : 'F';
  if (!out.ambiguous) out.mailbox = chosen.mailbox;
  return out;
}

bool everyField(const HeaderField&) { return true; }

}  // namespace

void DK::useSender(const std::optional<zuv::dk::Mailbox>& box, char kind) {
  sender_ = box;
  address_ = box ? std::string(1, kind) + box->address : std::string("N");
}

DK_STAT DK::headersComplete() {
  const auto& fields = headers_.fields();
  if (signing_) {
    // A first line that begins with a blank continues no header; the signature header put
    // in front of the message would take it as its own continuation and no longer be read.
    if (!fields.empty() && (fields.front().raw[0] == ' ' || fields.front().raw[0] == '\t')) {
      return DK_STAT_SYNTAX;
    }
    SendingAddress sending = findSendingAddress(fields, 0, everyField);
    useSender(sending.mailbox, sending.kind);
    // The header that gives the sending address is signed in all its instances, also when
    // repeated headers are left out: a verifier takes the address only from signed headers.
    const char* keep = sending.kind == 'S' ? "Sender" : sending.kind == 'F' ? "From" : "";
    bool nofws = canon_ == Canonicalization::Nofws;
    std::unordered_map<std::string, int> counts;
    if (options_ & DKOPT_RDUPE) {
      for (const HeaderField& f : fields) {
        if (f.named()) ++counts[zuv::dk::asciiLower(f.name)];
      }
    }
    for (const HeaderField& f : fields) {
      // A line that is not "name: value" cannot be named in h=, so it is not signed; nor is
      // a name with ";", which would end the h= tag.
      if (!f.named() || f.name.find(';') != std::string_view::npos) continue;
      if ((options_ & DKOPT_RDUPE) && counts[zuv::dk::asciiLower(f.name)] > 1 &&
          !sameFieldName(f.name, keep)) {
        continue;
      }
      hashField(f, nofws);
    }
    body_.emplace(canon_, digest_);
    return digest_.ok() ? DK_STAT_OK : DK_STAT_NORESOURCE;
  }

  // Verifying: the first signature header decides; the headers after it are hashed.
  size_t at = 0;
  for (; at < fields.size(); ++at) {
    if (sameFieldName(fields[at].name, "DomainKey-Signature")) break;
  }
  SendingAddress apparent = findSendingAddress(fields, 0, everyField);
  useSender(apparent.mailbox, apparent.kind);
  if (at == fields.size()) return DK_STAT_OK;  // reported as no signature by dk_end
  hasSignature_ = true;
  signature_ = zuv::dk::SignatureHeader::parse(fields[at].value(), &signatureStatus_);
  if (!signature_) return DK_STAT_OK;  // reported by dk_end
  auto covered = [this](const HeaderField& f) { return f.named() && signature_->covers(f.name); };
  // Only a signed header can give the verified address; without one the signature vouches
  // for no sender, and the address the message shows stays for the policy and the report.
  // A message whose headers name two senders has none, whichever of them are signed.
  SendingAddress signedAddress = findSendingAddress(fields, at + 1, covered);
  if (signedAddress.mailbox && !apparent.ambiguous) {
    useSender(signedAddress.mailbox, signedAddress.kind);
    senderCovered_ = true;
  }
  canon_ = signature_->canon;
  bool nofws = canon_ == Canonicalization::Nofws;
  for (size_t i = at + 1; i < fields.size(); ++i) {
    // Without h= every line after the signature counts, those without a name included.
    if (!signature_->hasHeaderList || covered(fields[i])) hashField(fields[i], nofws);
  }
  body_.emplace(canon_, digest_);
  return digest_.ok() ? DK_STAT_OK : DK_STAT_NORESOURCE;
}

DK_STAT DK::end(DK_FLAGS* flags) {
  if (failure_ != DK_STAT_OK) return failure_;
  if (phase_ == Phase::Ended) return DK_STAT_INTERNAL;
  if (flags != nullptr) *flags = 0;
  if (phase_ == Phase::Headers) {
    if (headers_.state() == HeaderBlock::State::Overflow) {
      phase_ = Phase::Ended;
      return DK_STAT_NOSIG;  // verifying, and no line of the block began a signature
    }
    // A message that ends inside its headers is all headers, with an empty body.
    headers_.finish();
    DK_STAT st = headersComplete();
    if (st != DK_STAT_OK) return failure_ = st;
  }
  phase_ = Phase::Ended;
  if (sender_) {
    from_ = sender_->domain;
    haveFrom_ = true;
  }
  return signing_ ? endSigning() : endVerifying(flags);
}

DK_STAT DK::endSigning() {
  if (!sender_) return DK_STAT_SYNTAX;
  body_->finish();
  if (!digest_.finish(digestValue_)) return DK_STAT_NORESOURCE;
  digestReady_ = true;
  return DK_STAT_OK;
}

bool DK::signingDomainFits() const {
  if (!signature_ || !sender_) return false;
  // A final dot (the DNS root) names the same domain.
  std::string d = zuv::dk::asciiLower(zuv::dk::withoutFinalDot(signature_->domain));
  std::string s = zuv::dk::asciiLower(zuv::dk::withoutFinalDot(sender_->domain));
  return s == d || (s.size() > d.size() && s.compare(s.size() - d.size(), d.size(), d) == 0 &&
                    s[s.size() - d.size() - 1] == '.');
}

DK_STAT DK::endVerifying(DK_FLAGS* flags) {
  if (!hasSignature_) return DK_STAT_NOSIG;
  if (!signature_) return signatureStatus_;
  if (!sender_) return DK_STAT_SYNTAX;  // the message has no sending address
  // "Bad identity": the address the message shows is in no header the signature covers.
  if (!senderCovered_) return DK_STAT_BADSIG;
  // d= must be the sending domain or one of its parents.
  if (!signingDomainFits()) return DK_STAT_BADSIG;

  body_->finish();
  unsigned char digest[zuv::dk::Digest::kSize];
  if (!digest_.finish(digest)) return DK_STAT_NORESOURCE;
  std::optional<std::string> sig =
      zuv::dk::base64Decode(signature_->signature, zuv::dk::Base64Padding::Optional);
  if (!sig || sig->empty()) return DK_STAT_BADSIG;

  zuv::dk::TxtAnswer answer =
      resolver_.lookup(signature_->selector + "._domainkey." + signature_->domain);
  if (answer.outcome == zuv::dk::TxtAnswer::Outcome::NotFound) return DK_STAT_NOKEY;
  if (answer.outcome != zuv::dk::TxtAnswer::Outcome::Found) return DK_STAT_CANTVRFY;
  // With several records, the first usable one holds; else the status of the first.
  zuv::dk::KeyRecord key;
  DK_STAT st = key.parse(answer.records.front(), &lib_->publicKeys);
  for (size_t i = 1; st != DK_STAT_OK && i < answer.records.size(); ++i) {
    zuv::dk::KeyRecord other;
    if (other.parse(answer.records[i], &lib_->publicKeys) == DK_STAT_OK) {
      st = key.parse(answer.records[i], &lib_->publicKeys);
    }
  }
  if (st != DK_STAT_OK) return st;
  if (flags != nullptr) {
    if (key.testing()) *flags |= DK_FLAG_TESTING;
    if (key.hasGranularity()) *flags |= DK_FLAG_GRANULARITY;
  }
  if (!key.allows(sender_->local)) return DK_STAT_BADKEY;

  EVP_PKEY_CTX* ctx = zuv::dk::ThreadRsaContexts::verifier(key.key(), lib_->sha1);
  if (ctx == nullptr) return DK_STAT_NORESOURCE;
  int verified = EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(sig->data()),
                                 sig->size(), digest, sizeof(digest));
  if (verified == 1) return DK_STAT_OK;
  zuv::dk::ThreadRsaContexts::discard(ctx);
  return DK_STAT_BADSIG;
}

DK_STAT DK::signature(const char* pem, unsigned char* buf, size_t len) {
  if (!signing_ || !digestReady_) return DK_STAT_INTERNAL;
  if (pem == nullptr || buf == nullptr) return DK_STAT_ARGS;
  EVP_PKEY_CTX* ctx = zuv::dk::ThreadRsaContexts::signer(std::string_view(pem, std::strlen(pem)),
                                                         lib_->privateKeys, lib_->sha1);
  if (ctx == nullptr) return DK_STAT_BADKEY;
  size_t sigLen = static_cast<size_t>(EVP_PKEY_get_size(EVP_PKEY_CTX_get0_pkey(ctx)));
  if (zuv::dk::base64EncodedLength(sigLen) + 1 > len) return DK_STAT_NORESOURCE;
  std::vector<unsigned char> raw(sigLen);
  if (EVP_PKEY_sign(ctx, raw.data(), &sigLen, digestValue_, sizeof(digestValue_)) != 1) {
    zuv::dk::ThreadRsaContexts::discard(ctx);
    return DK_STAT_BADKEY;
  }
  char* out = reinterpret_cast<char*>(buf);
  zuv::dk::base64Encode(raw.data(), sigLen, out);
  out[zuv::dk::base64EncodedLength(sigLen)] = '\0';
  return DK_STAT_OK;
}

int DK::headerList(char* buf) const {
  if (buf != nullptr) std::memcpy(buf, headerNames_.c_str(), headerNames_.size() + 1);
  return static_cast<int>(headerNames_.size() + 1);
}

size_t DK::headroom() const {
  // Signing: once the digest is made. Verifying: once dk_end took the header block whole (a
  // block over the limit leaves no room: it already is more than a verifier reads).
  if (signing_ ? !digestReady_
               : phase_ != Phase::Ended || headers_.state() != HeaderBlock::State::Complete) {
    return 0;
  }
  // A verifier holds the block's lines and the CR of the empty line after them.
  size_t used = headers_.size() + 1;
  return used >= HeaderBlock::kMaxBytes ? 0 : HeaderBlock::kMaxBytes - used;
}

char* DK::from() { return haveFrom_ ? from_.data() : nullptr; }

int DK::policy() {
  if (policyFlags_ >= 0) return policyFlags_;
  // The signature's d= names the domain, unless it is no domain of the sender: a forger could
  // otherwise pick the policy of a domain of his own instead of the sender's.
  std::string domain;
  if (signature_ && (signingDomainFits() || !sender_)) {
    domain = signature_->domain;
  } else if (sender_) {
    domain = sender_->domain;
  } else {
    return policyFlags_ = 0;
  }
  zuv::dk::TxtAnswer answer = resolver_.lookup("_domainkey." + domain);
  int flags = 0;
  if (answer.outcome == zuv::dk::TxtAnswer::Outcome::Found) {
    // With several records, the first that reads as a tag list holds.
    for (const std::string& r : answer.records) {
      flags = zuv::dk::PolicyRecord::flags(r);
      if (flags != 0) break;
    }
  }
  return policyFlags_ = flags;
}
