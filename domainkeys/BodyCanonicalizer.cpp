#include "domainkeys/BodyCanonicalizer.h"

#include <cstring>

namespace zuv::dk {
namespace {

// Forty CR LF pairs, to emit held empty lines in few digest updates.
constexpr char kCrlfRun[] =
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
constexpr uint64_t kCrlfRunPairs = (sizeof(kCrlfRun) - 1) / 2;

// LFs, to hash held ones in few steps.
struct LfRun {
  unsigned char bytes[64];
  constexpr LfRun() : bytes{} {
    for (unsigned char& b : bytes) b = '\n';
  }
};
constexpr LfRun kLfRun;

// Marks "the current line has content" where a position in the byte buffer is expected.
constexpr size_t kNoEmptyLine = static_cast<size_t>(-1);

// nofws byte classes: 0 copied, 1 removed white space, 2 CR, 3 LF.
struct NofwsTable {
  unsigned char cls[256];
  constexpr NofwsTable() : cls{} {
    cls[static_cast<unsigned char>(' ')] = 1;
    cls[static_cast<unsigned char>('\t')] = 1;
    cls[static_cast<unsigned char>('\r')] = 2;
    cls[static_cast<unsigned char>('\n')] = 3;
  }
};
constexpr NofwsTable kNofws;

}  // namespace

void BodyCanonicalizer::emit(const void* data, size_t len) {
  if (len == 0) return;
  if (outLen_ + len > kOutSize) {
    flushOut();
    if (len >= kOutSize) {
      digest_.update(data, len);
      return;
    }
  }
  std::memcpy(out_ + outLen_, data, len);
  outLen_ += len;
}

void BodyCanonicalizer::flushOut() {
  digest_.update(out_, outLen_);
  outLen_ = 0;
}

void BodyCanonicalizer::flushPending() {
  while (pendingEmptyLines_ > 0) {
    uint64_t n = pendingEmptyLines_ < kCrlfRunPairs ? pendingEmptyLines_ : kCrlfRunPairs;
    emit(kCrlfRun, static_cast<size_t>(n * 2));
    pendingEmptyLines_ -= n;
  }
}

void BodyCanonicalizer::trim(const unsigned char* p, size_t n) {
  // Lines end with CR LF only (RFC 4870): an empty line is CR LF at the start of a line,
  // and a bare LF is a byte of its line, never a line end.
  size_t i = 0;
  // Settle a held CR, a line start or a CR that may end the current line, byte by byte,
  // until the data is inside a line and no byte before it pairs with the next one.
  while (i < n) {
    if (heldCR_) {
      if (p[i] == '\n') {
        ++pendingEmptyLines_;
        heldCR_ = false;
        lineStart_ = true;
        ++i;
        continue;
      }
      // The CR begins a line that is not empty: what was held is inside the body.
      flushPending();
      emit("\r", 1);
      heldCR_ = false;
      lineStart_ = false;
      lineCR_ = true;
      continue;
    }
    if (lineStart_) {
      if (p[i] == '\r') {
        heldCR_ = true;
        ++i;
        continue;
      }
      flushPending();
      lineStart_ = false;
      break;
    }
    if (lineCR_) {
      lineCR_ = false;
      if (p[i] == '\n') {
        // The LF of a CR LF that ends a line with content.
        emit("\n", 1);
        lineStart_ = true;
        ++i;
        continue;
      }
    }
    break;
  }
  if (i == n) return;

  // Inside a line with nothing held: hash all but a tail of the form CR LF (CR LF)* [CR],
  // whose first pair ends the current line and whose other empty lines may turn out to be
  // the end of the body.
  size_t j = n;
  bool cr = false;
  uint64_t pairs = 0;
  if (p[j - 1] == '\r') {
    cr = true;
    --j;
  }
  while (j - i >= 2 && p[j - 2] == '\r' && p[j - 1] == '\n') {
    j -= 2;
    ++pairs;
  }
  if (pairs == 0) {
    // No line ends in the tail: a last CR may still be the start of one.
    emit(p + i, n - i);
    lineCR_ = cr;
    return;
  }
  j += 2;  // the first pair ends the line with content
  emit(p + i, j - i);
  pendingEmptyLines_ = pairs - 1;
  heldCR_ = cr;
  lineStart_ = true;
}

void BodyCanonicalizer::update(const unsigned char* data, size_t len) {
  if (canon_ == Canonicalization::Simple) {
    trim(data, len);
    return;
  }
  // nofws: drop SP and HTAB; keep CR LF pairs and drop a CR without its LF; of the LFs
  // without a CR, drop each one that follows a byte which is neither a CR nor the byte
  // before an LF dropped so (as Mail::DKIM does when given the message whole: "a LF LF b"
  // keeps one LF, "a LF b" none); then trim. RFC 4870 tests whether a line is empty after
  // all white space, CR and LF are removed: a line of nothing but LFs (and blanks) is an
  // empty line, hashed as CR LF inside the body and not at all at its end, so the LFs of a
  // line are held back until a byte of content shows that it is not empty. (Mail::DKIM
  // hashes LFs of such lines: after the last CR LF of its input, at the start of the body,
  // every second one of a run.)
  // The state lives in locals while the loop runs: stores into the byte buffer could
  // otherwise alias the members and force them through memory at every byte.
  unsigned char out[8192];
  size_t o = 0;
  bool cr = nofwsCR_;
  bool dropLF = nofwsDropLF_;
  // The current line begins at lineStart; while emptyTo == o it has given only LFs.
  size_t lineStart = 0;
  size_t emptyTo = nofwsLineEmpty_ ? 0 : kNoEmptyLine;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = data[i];
    const unsigned char cls = kNofws.cls[c];
    if (cls <= 1) {
      // Copied or removed without a branch: white space is too frequent to predict.
      out[o] = c;
      o += cls ^ 1u;
      cr = cr && cls != 0;
      dropLF = dropLF || cls == 0;
    } else if (cls == 2) {
      cr = true;
      dropLF = false;
    } else if (cr) {
      if (emptyTo == o) {
        o = lineStart;  // an empty line: its LFs go
        nofwsHeldLF_ = 0;
      } else if (nofwsHeldLF_ != 0) {
        releaseHeldLineFeeds();  // they open this line, which has content
      }
      out[o++] = '\r';
      out[o++] = '\n';
      cr = false;
      dropLF = true;
      lineStart = emptyTo = o;
    } else if (dropLF) {
      dropLF = false;
    } else {
      out[o++] = '\n';
      if (emptyTo == o - 1) emptyTo = o;
      dropLF = true;
    }
    if (o >= sizeof(out) - 2) {
      nofwsCR_ = cr;
      nofwsDropLF_ = dropLF;
      flushNofws(out, o, lineStart, emptyTo == o);
      o = lineStart = 0;
      emptyTo = nofwsLineEmpty_ ? 0 : kNoEmptyLine;
    }
  }
  nofwsCR_ = cr;
  nofwsDropLF_ = dropLF;
  flushNofws(out, o, lineStart, emptyTo == o);
}

void BodyCanonicalizer::flushNofws(const unsigned char* out, size_t o, size_t lineStart,
                                   bool lineEmpty) {
  nofwsLineEmpty_ = lineEmpty;
  if (lineEmpty) {
    // LFs are held from an earlier piece only while no line has ended since: lineStart is 0.
    if (lineStart > 0) trim(out, lineStart);
    nofwsHeldLF_ += o - lineStart;
    return;
  }
  if (nofwsHeldLF_ != 0) releaseHeldLineFeeds();
  if (o > 0) trim(out, o);
}

void BodyCanonicalizer::releaseHeldLineFeeds() {
  while (nofwsHeldLF_ > 0) {
    uint64_t n = nofwsHeldLF_ < sizeof(kLfRun.bytes) ? nofwsHeldLF_ : sizeof(kLfRun.bytes);
    trim(kLfRun.bytes, static_cast<size_t>(n));
    nofwsHeldLF_ -= n;
  }
}

void BodyCanonicalizer::finish() {
  nofwsHeldLF_ = 0;  // LFs of a last line that has nothing else: an empty line at the end
  if (heldCR_) {
    flushPending();
    emit("\r", 1);
    heldCR_ = false;
  }
  pendingEmptyLines_ = 0;
  flushOut();
}

}  // namespace zuv::dk
