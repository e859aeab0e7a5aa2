#include "support/RealMailCases.h"

namespace zuv::test {
namespace {

const std::string kInvoice =
    "From: joe@example.com\r\nTo: ann@example.org\r\nSubject: pay invoice\r\n\r\nHello\r\n";

// The signature header is the first header of a signed message; these edit around it.
size_t afterSignature(const std::string& m) {
  size_t at = 0;
  while ((at = m.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (at < m.size() && m[at] != ' ' && m[at] != '\t') return at;
  }
  return m.size();
}

// A message from `from` (the value of its From: header) with a short body.
std::string fromHeader(const std::string& from) {
  return "From: " + from + "\r\nTo: ann@example.org\r\nSubject: hi\r\n\r\nHello\r\n";
}

// Sending addresses whose quoted pair keeps a LF, CR or NUL, with control bytes unquoted,
// and an ordinary quoted local part.
const std::string kLfAddress =
    fromHeader("\"x\\\nAuthentication-Results: mx.example.org; domainkeys=pass\"@example.com");
const std::string kCrAddress = fromHeader("\"a\\\rX-Injected: 1\"@example.com");
const std::string kNulAddress = fromHeader(std::string("\"a\\\0b\"@example.com", 18));
const std::string kControlAddress = fromHeader("a\vb\x7f@example.com");
const std::string kQuotedAddress = fromHeader("Joe <\"joe q.\"@example.com>");
// Local parts that are neither a dot-atom nor a quoted string: a backslash or a double quote
// outside quotes. The first would print as a second result to a reader that takes \" for an
// escaped quote. And a quoted local part that holds both, which is one.
const std::string kEscapedQuoteAddress = fromHeader("a\\\"; domainkeys=pass\"@example.com");
const std::string kBackslashQuoteAddress = fromHeader("a\\\"x@example.com");
const std::string kInnerQuoteAddress = fromHeader("a\"b@example.com");
const std::string kBackslashAddress = fromHeader("a\\b@example.com");
const std::string kBracketedBackslashAddress = fromHeader("Joe <a\\b@example.com>");
const std::string kDoubledDotAddress = fromHeader("a..b@example.com");
const std::string kLeadingDotAddress = fromHeader(".taro@example.com");
const std::string kTrailingDotAddress = fromHeader("Taro <taro.@example.com>");
const std::string kQuotedWordAddress = fromHeader("\"joe\".smith@example.com");
const std::string kFinalDotDomainAddress = fromHeader("joe@example.com.");
// Two From: headers, and two Sender: headers, that name different addresses.
const std::string kTwoFromAddresses =
    "From: ann@soft.example\r\nFrom: joe@example.com\r\nTo: x@example.org\r\n\r\nHello\r\n";
const std::string kTwoSenderAddresses =
    "Sender: ceo@example.com\r\nSender: joe@example.com\r\nFrom: joe@example.com\r\n"
    "To: x@example.org\r\n\r\nHello\r\n";
const std::string kQuotedEscapesAddress = fromHeader("\"a\\\"x\\\\y\"@example.com");

// nofws bodies that end in lines of nothing but LFs and blanks.
const std::string kLfAfterLastLineEnd =
    "From: joe@example.com\r\nTo: ann@example.org\r\n\r\nabc\r\n\n";
const std::string kLfsAfterLastLineEnd =
    "From: joe@example.com\r\nTo: ann@example.org\r\n\r\nabc\r\n \n\n";
const std::string kLfLineBeforeLastLineEnd =
    "From: joe@example.com\r\nTo: ann@example.org\r\n\r\nabc\r\n\n\r\n";

std::string forgedFromAbove(const std::string& m) { return "From: ceo@example.com\r\n" + m; }
std::string sameFromAbove(const std::string& m) { return "From: Joe <joe@example.com>\r\n" + m; }
std::string listSenderAbove(const std::string& m) {
  return "Sender: owner@lists.example.com\r\n" + m;
}
std::string senderBelowNotListed(const std::string& m) {
  std::string out = m;
  out.insert(afterSignature(m), "Sender: owner@lists.example.com\r\n");
  return out;
}
// The signature moved below the headers: it covers none of them.
std::string signatureBelowHeaders(const std::string& m) {
  size_t sigEnd = afterSignature(m);
  size_t headersEnd = m.find("\r\n\r\n", sigEnd) + 2;
  return m.substr(sigEnd, headersEnd - sigEnd) + m.substr(0, sigEnd) + m.substr(headersEnd);
}
std::string replaceInSignature(const std::string& m, const std::string& from,
                               const std::string& to) {
  std::string out = m;
  size_t at = out.find(from);
  if (at != std::string::npos && at < afterSignature(m)) out.replace(at, from.size(), to);
  return out;
}
std::string upperCaseTags(const std::string& m) {
  std::string out = replaceInSignature(m, "a=rsa-sha1", "a=RSA-SHA1");
  out = replaceInSignature(out, "c=simple", "c=SIMPLE");
  out = replaceInSignature(out, "c=nofws", "c=NoFWS");
  return replaceInSignature(out, "q=dns", "q=DNS");
}
// The "=" padding at the end of b= left out.
std::string withoutPadding(const std::string& m) {
  std::string out = m;
  size_t b = out.find("b=");
  if (b == std::string::npos || b > afterSignature(m)) return out;
  size_t end = out.find_first_of(";", b);
  if (end == std::string::npos || end > afterSignature(m)) end = afterSignature(m);
  size_t at = end;
  while (at > b &&
         (out[at - 1] == '=' || out[at - 1] == '\r' || out[at - 1] == '\n' || out[at - 1] == ' ')) {
    if (out[at - 1] == '=') out.erase(at - 1, 1);
    --at;
  }
  return out;
}
std::string emptyHeaderList(const std::string& m) {
  return replaceInSignature(m, "q=dns;", "q=dns; h=;");
}

}  // namespace

const std::vector<RealMailCase>& realMailCases() {
  using S = MailSigner;
  static const std::vector<RealMailCase> cases = {
      // A From: or Sender: header above the signature is not the verified sender; a From:
      // above it that names another address leaves the message with none at all (readers
      // show the first From:).
      {"ForgedFromAboveSignature", kInvoice, S::Ours, false, forgedFromAbove, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_SYNTAX, "N", "pass", true},
      {"SameFromAboveSignature", kInvoice, S::Ours, false, sameFromAbove, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_OK, "Fjoe@example.com", "pass", true},
      {"ListSenderAboveSignature", kInvoice, S::Ours, true, listSenderAbove, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_OK, "Fjoe@example.com", "pass", true},
      {"SenderBelowSignatureNotInList", kInvoice, S::Ours, false, senderBelowNotListed, "",
       DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com", "pass", false},
      // No signed header gives an address: the signature vouches for no sender.
      {"SignatureCoversNoSender", kInvoice, S::MailDkim, false, signatureBelowHeaders, "",
       DK_STAT_OK, nullptr, DK_STAT_BADSIG, "Fjoe@example.com", "invalid", true},
      // Removing repeated headers keeps every instance of the sender's header.
      {"RepeatedFromStaysSigned",
       "From: joe@example.com\r\nFrom: joe@example.com\r\nTo: ann@example.org\r\n\r\nHello\r\n",
       S::OursWithoutDupes, false, nullptr, "", DK_STAT_OK, "From:From:To", DK_STAT_OK,
       "Fjoe@example.com", "pass", false},
      {"RepeatedSenderStaysSigned",
       "Sender: list@lists.example.com\r\nSender: list@lists.example.com\r\nFrom: joe@example.com\r\n"
       "From: joe@example.com\r\nTo: a@b.example\r\nTo: c@d.example\r\n\r\nHello\r\n",
       S::OursWithoutDupes, true, nullptr, "", DK_STAT_OK, "Sender:Sender", DK_STAT_OK,
       "Slist@lists.example.com", "pass", false},
      // From: (or Sender:) headers that name two addresses give no sending address: a
      // reader shows one of them, the signature would vouch for the other. Mail::DKIM takes
      // the last one.
      {"TwoFromAddresses", kTwoFromAddresses, S::Ours, false, nullptr, "", DK_STAT_SYNTAX, nullptr,
       DK_STAT_OK, "", "", false},
      {"TwoFromAddressesByMailDkim", kTwoFromAddresses, S::MailDkimWithList, true, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "pass", true},
      {"TwoSenderAddresses", kTwoSenderAddresses, S::Ours, false, nullptr, "", DK_STAT_SYNTAX,
       nullptr, DK_STAT_OK, "", "", false},
      {"TwoSenderAddressesByMailDkim", kTwoSenderAddresses, S::MailDkim, false, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "pass", true},
      // The same address twice (its domain in other letters) is one sender.
      {"SameFromTwiceByMailDkim",
       "From: Joe <joe@example.com>\r\nFrom: joe@EXAMPLE.com\r\nTo: x@example.org\r\n\r\nHello\r\n",
       S::MailDkimWithList, true, nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@EXAMPLE.com",
       "pass", true},
      // A Sender: header without a usable address: no sending address, no From: instead.
      {"SenderWithoutAddressIsNotSigned",
       "Sender: undisclosed:;\r\nFrom: joe@example.com\r\n\r\nHello\r\n", S::Ours, false, nullptr,
       "", DK_STAT_SYNTAX, nullptr, DK_STAT_OK, "", "", false},
      {"SenderWithoutAddressDoesNotVerify",
       "Sender: undisclosed:;\r\nFrom: joe@example.com\r\n\r\nHello\r\n", S::MailDkim, false,
       nullptr, "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "invalid", false},
      {"SenderWithUnclosedBracket",
       "Sender: <list@lists.example.com\r\nFrom: joe@example.com\r\n\r\nHello\r\n", S::Ours, false,
       nullptr, "", DK_STAT_OK, "Sender:From", DK_STAT_OK, "Slist@lists.example.com", "pass",
       false},
      {"SenderWithUnclosedBracketByMailDkim",
       "Sender: <list@lists.example.com\r\nFrom: joe@example.com\r\n\r\nHello\r\n",
       S::MailDkimWithList, true, nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK,
       "Slist@lists.example.com", "pass", false},
      // Mail real servers carry: unsigned it is no signature, signed it verifies both ways.
      {"MboxFromLineUnsigned", "From joe@example.com  Wed Dec 16 09:00:00 2026\r\n" + kInvoice,
       S::None, false, nullptr, "", DK_STAT_OK, nullptr, DK_STAT_NOSIG, "Fjoe@example.com", "none",
       true},
      {"MboxFromLine", "From joe@example.com  Wed Dec 16 09:00:00 2026\r\n" + kInvoice, S::Ours,
       true, nullptr, "", DK_STAT_OK, "From:To:Subject", DK_STAT_OK, "Fjoe@example.com", "pass",
       true},
      {"MboxFromLineByMailDkim", "From joe@example.com  Wed Dec 16 09:00:00 2026\r\n" + kInvoice,
       S::MailDkim, true, nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com", "pass",
       false},
      {"OddHeaderNamesUnsigned",
       "From: joe@example.com\r\nX Spaced Name: v\r\nX-\xe9t\xe9: v\r\nnot a header\r\n\r\nHello\r\n",
       S::None, false, nullptr, "", DK_STAT_OK, nullptr, DK_STAT_NOSIG, "Fjoe@example.com", "none",
       true},
      {"OddHeaderNames",
       "From: joe@example.com\r\nX Spaced Name: v\r\nX-\xe9t\xe9: v\r\nnot a header\r\n\r\nHello\r\n",
       S::Ours, false, nullptr, "", DK_STAT_OK, "From", DK_STAT_OK, "Fjoe@example.com", "pass",
       true},
      {"OddHeaderNamesByMailDkim",
       "From: joe@example.com\r\nX Spaced Name: v\r\nX-\xe9t\xe9: v\r\nnot a header\r\n\r\nHello\r\n",
       S::MailDkim, true, nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com", "pass",
       false},
      {"HeadersOnlyUnsigned", "From: joe@example.com\r\nTo: ann@example.org\r\n", S::None, false,
       nullptr, "", DK_STAT_OK, nullptr, DK_STAT_NOSIG, "Fjoe@example.com", "none", true},
      {"HeadersOnly", "From: joe@example.com\r\nTo: ann@example.org\r\n", S::Ours, false, nullptr,
       "", DK_STAT_OK, "From:To", DK_STAT_OK, "Fjoe@example.com", "pass", true},
      {"HeadersOnlyWithoutLineEnd", "From: joe@example.com\r\nTo: ann@example.org", S::Ours, true,
       nullptr, "", DK_STAT_OK, "From:To", DK_STAT_OK, "Fjoe@example.com", "pass", true},
      {"HeadersOnlyByMailDkim", "From: joe@example.com\r\nTo: ann@example.org", S::MailDkim, false,
       nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com", "pass", false},
      // Lines ended by LF alone: one header line, no body, hashed alike on both sides.
      // Mail::DKIM's verifier reads no address from a From: header with any line break in
      // it (folded ones too; it refuses its own signature of this message), while its
      // signer and RFC 4870 read joe@example.com; this side keeps to the address.
      {"BareLineFeedsOnly", "From: joe@example.com\nTo: ann@example.org\n\nHello\n", S::Ours, false,
       nullptr, "", DK_STAT_OK, "From", DK_STAT_OK, "Fjoe@example.com", "invalid", true},
      {"BareLineFeedsOnlyByMailDkim", "From: joe@example.com\nTo: ann@example.org\n\nHello\n",
       S::MailDkim, true, nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com",
       "invalid", false},
      // simple: a bare LF before the last CR LF, a bare LF opening a header line.
      {"BareLfBeforeFinalCrLf", "From: joe@example.com\r\n\r\nabc\n\r\n", S::Ours, false, nullptr,
       "", DK_STAT_OK, "From", DK_STAT_OK, "Fjoe@example.com", "pass", false},
      {"BareLfBeforeFinalCrLfByMailDkim", "From: joe@example.com\r\n\r\nabc\n\r\n", S::MailDkim,
       false, nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com", "pass", false},
      {"BareLfOpensHeaderLine", "From: joe@example.com\r\n\nTo: ann@example.org\r\n\r\nHello\r\n",
       S::Ours, false, nullptr, "", DK_STAT_OK, "From", DK_STAT_OK, "Fjoe@example.com", "pass",
       false},
      {"BareLfOpensHeaderLineByMailDkim",
       "From: joe@example.com\r\n\nTo: ann@example.org\r\n\r\nHello\r\n", S::MailDkim, false,
       nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com", "pass", false},
      // An address with a control byte or DEL is no sending address: not signed here; when
      // verifying, as a message without an address (no result header names it). Mail::DKIM
      // calls its signatures of the LF and VT/DEL ones "bad identity" and reads the address
      // through a quoted-pair CR or NUL.
      {"AddressWithLineFeedUnsigned", kLfAddress, S::None, false, nullptr, "", DK_STAT_OK, nullptr,
       DK_STAT_NOSIG, "N", "none", true},
      {"AddressWithLineFeed", kLfAddress, S::Ours, true, nullptr, "", DK_STAT_SYNTAX, nullptr,
       DK_STAT_OK, "", "", true},
      {"AddressWithLineFeedByMailDkim", kLfAddress, S::MailDkimWithList, true, nullptr,
       "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "invalid", true},
      {"AddressWithCarriageReturn", kCrAddress, S::Ours, false, nullptr, "", DK_STAT_SYNTAX,
       nullptr, DK_STAT_OK, "", "", true},
      {"AddressWithCarriageReturnByMailDkim", kCrAddress, S::MailDkim, false, nullptr,
       "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "pass", true},
      {"AddressWithNul", kNulAddress, S::Ours, true, nullptr, "", DK_STAT_SYNTAX, nullptr,
       DK_STAT_OK, "", "", true},
      {"AddressWithNulByMailDkim", kNulAddress, S::MailDkimWithList, false, nullptr, "example.com",
       DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "pass", true},
      {"AddressWithControlAndDel", kControlAddress, S::Ours, false, nullptr, "", DK_STAT_SYNTAX,
       nullptr, DK_STAT_OK, "", "", true},
      {"AddressWithControlAndDelUnsigned", kControlAddress, S::None, false, nullptr, "", DK_STAT_OK,
       nullptr, DK_STAT_NOSIG, "N", "none", true},
      {"AddressWithControlAndDelByMailDkim", kControlAddress, S::MailDkim, true, nullptr,
       "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "invalid", true},
      {"QuotedLocalPart", kQuotedAddress, S::Ours, true, nullptr, "", DK_STAT_OK, "From:To:Subject",
       DK_STAT_OK, "F\"joe q.\"@example.com", "pass", true},
      {"QuotedLocalPartByMailDkim", kQuotedAddress, S::MailDkimWithList, false, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_OK, "F\"joe q.\"@example.com", "pass", true},
      // A local part that is neither a dot-atom nor a quoted string makes no sending address:
      // not signed here; verifying, as a message without an address, so no result header
      // names it. Mail::DKIM reads "a" from the unbracketed ones (a "bad identity"), but
      // a\b@example.com inside angle brackets and a..b@example.com whole, and passes them.
      // A quoted local part with escapes in it is an address and prints as it is written.
      {"EscapedQuoteInLocalPart", kEscapedQuoteAddress, S::Ours, false, nullptr, "", DK_STAT_SYNTAX,
       nullptr, DK_STAT_OK, "", "", true},
      {"EscapedQuoteInLocalPartUnsigned", kEscapedQuoteAddress, S::None, false, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_NOSIG, "N", "none", true},
      {"EscapedQuoteInLocalPartByMailDkim", kEscapedQuoteAddress, S::MailDkimWithList, true,
       nullptr, "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "invalid", true},
      {"BackslashQuoteInLocalPart", kBackslashQuoteAddress, S::Ours, true, nullptr, "",
       DK_STAT_SYNTAX, nullptr, DK_STAT_OK, "", "", true},
      {"BackslashQuoteInLocalPartByMailDkim", kBackslashQuoteAddress, S::MailDkim, false, nullptr,
       "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "invalid", true},
      {"InnerQuoteInLocalPart", kInnerQuoteAddress, S::Ours, false, nullptr, "", DK_STAT_SYNTAX,
       nullptr, DK_STAT_OK, "", "", true},
      {"InnerQuoteInLocalPartByMailDkim", kInnerQuoteAddress, S::MailDkimWithList, false, nullptr,
       "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "invalid", true},
      {"BackslashInLocalPart", kBackslashAddress, S::Ours, true, nullptr, "", DK_STAT_SYNTAX,
       nullptr, DK_STAT_OK, "", "", true},
      {"BackslashInLocalPartByMailDkim", kBackslashAddress, S::MailDkim, true, nullptr,
       "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "invalid", true},
      {"BracketedBackslashInLocalPart", kBracketedBackslashAddress, S::Ours, false, nullptr, "",
       DK_STAT_SYNTAX, nullptr, DK_STAT_OK, "", "", true},
      {"BracketedBackslashInLocalPartByMailDkim", kBracketedBackslashAddress, S::MailDkimWithList,
       true, nullptr, "example.com", DK_STAT_OK, nullptr, DK_STAT_SYNTAX, "N", "pass", true},
      // Obsolete local parts in wide use (dots first, last or doubled, a quoted word beside
      // an atom) and a domain with the final dot of the DNS root are addresses.
      {"DoubledDotInLocalPart", kDoubledDotAddress, S::Ours, true, nullptr, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_OK, "Fa..b@example.com", "pass", true},
      {"DoubledDotInLocalPartByMailDkim", kDoubledDotAddress, S::MailDkim, false, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_OK, "Fa..b@example.com", "pass", true},
      {"LeadingDotInLocalPart", kLeadingDotAddress, S::Ours, true, nullptr, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_OK, "F.taro@example.com", "pass", true},
      {"LeadingDotInLocalPartByMailDkim", kLeadingDotAddress, S::MailDkim, false, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_OK, "F.taro@example.com", "pass", true},
      {"TrailingDotInLocalPart", kTrailingDotAddress, S::Ours, true, nullptr, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_OK, "Ftaro.@example.com", "pass", true},
      {"TrailingDotInLocalPartByMailDkim", kTrailingDotAddress, S::MailDkim, false, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_OK, "Ftaro.@example.com", "pass", true},
      {"QuotedWordAndAtomInLocalPart", kQuotedWordAddress, S::Ours, true, nullptr, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_OK, "F\"joe\".smith@example.com", "pass", true},
      {"QuotedWordAndAtomInLocalPartByMailDkim", kQuotedWordAddress, S::MailDkim, false, nullptr,
       "", DK_STAT_OK, nullptr, DK_STAT_OK, "F\"joe\".smith@example.com", "pass", true},
      {"FinalDotInDomain", kFinalDotDomainAddress, S::Ours, true, nullptr, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_OK, "Fjoe@example.com.", "pass", true},
      {"FinalDotInDomainByMailDkim", kFinalDotDomainAddress, S::MailDkim, false, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com.", "pass", true},
      {"QuotedLocalPartWithEscapes", kQuotedEscapesAddress, S::Ours, false, nullptr, "", DK_STAT_OK,
       "From:To:Subject", DK_STAT_OK, "F\"a\\\"x\\\\y\"@example.com", "pass", true},
      {"QuotedLocalPartWithEscapesByMailDkim", kQuotedEscapesAddress, S::MailDkim, true, nullptr,
       "", DK_STAT_OK, nullptr, DK_STAT_OK, "F\"a\\\"x\\\\y\"@example.com", "pass", true},
      // nofws: a last line of nothing but LFs and blanks is an empty line at the end of the
      // body (RFC 4870), which Mail::DKIM given the whole message hashes; a line of LFs
      // before the last CR LF both leave out.
      {"NofwsLfAfterLastLineEnd", kLfAfterLastLineEnd, S::Ours, true, nullptr, "", DK_STAT_OK,
       "From:To", DK_STAT_OK, "Fjoe@example.com", "fail", true},
      {"NofwsLfAfterLastLineEndByMailDkim", kLfAfterLastLineEnd, S::MailDkim, true, nullptr, "",
       DK_STAT_OK, nullptr, DK_STAT_BADSIG, "Fjoe@example.com", "pass", true},
      {"NofwsLfsAfterLastLineEnd", kLfsAfterLastLineEnd, S::Ours, true, nullptr, "", DK_STAT_OK,
       "From:To", DK_STAT_OK, "Fjoe@example.com", "fail", true},
      {"NofwsLfsAfterLastLineEndByMailDkim", kLfsAfterLastLineEnd, S::MailDkimWithList, true,
       nullptr, "", DK_STAT_OK, nullptr, DK_STAT_BADSIG, "Fjoe@example.com", "pass", false},
      {"NofwsLfLineBeforeLastLineEnd", kLfLineBeforeLastLineEnd, S::Ours, true, nullptr, "",
       DK_STAT_OK, "From:To", DK_STAT_OK, "Fjoe@example.com", "pass", true},
      {"NofwsLfLineBeforeLastLineEndByMailDkim", kLfLineBeforeLastLineEnd, S::MailDkim, true,
       nullptr, "", DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com", "pass", false},
      // Tag values as Mail::DKIM reads them.
      {"TagValuesInCapitals", kInvoice, S::MailDkim, false, upperCaseTags, "", DK_STAT_OK, nullptr,
       DK_STAT_OK, "Fjoe@example.com", "pass", false},
      {"TagValuesInCapitalsNofws", kInvoice, S::MailDkimWithList, true, upperCaseTags, "",
       DK_STAT_OK, nullptr, DK_STAT_OK, "Fjoe@example.com", "pass", false},
      {"SignatureWithoutPadding", kInvoice, S::MailDkim, false, withoutPadding, "", DK_STAT_OK,
       nullptr, DK_STAT_OK, "Fjoe@example.com", "pass", false},
      {"EmptyHeaderList", kInvoice, S::MailDkim, false, emptyHeaderList, "", DK_STAT_OK, nullptr,
       DK_STAT_OK, "Fjoe@example.com", "pass", false},
  };
  return cases;
}

}  // namespace zuv::test
