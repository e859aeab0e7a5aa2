#include "domainkeys/BodyCanonicalizer.h"

#include <cstring>

namespace zuv::dk {
namespace {

// Forty CR LF pairs, to emit held empty lines in few digest updates.
constexpr char kCrlfRun[] =
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
    "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n";
constexpr uint64_t kCrlfRunPairs = (sizeof(kCrlfRun) - 1) / 2;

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
  size_t i = 0;
  // Settle a held CR or a line start byte by byte until the data is inside a line.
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
    }
    break;
  }
  if (i == n) return;

  // Inside a line with nothing held: hash all but a tail of the form LF (CR LF)* [CR],
  // whose empty lines may turn out to be the end of the body.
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
  if (!(j > i && p[j - 1] == '\n')) {
    if (pairs > 0) {
      // The first pair ends the current line rather than being an empty line.
      j += 2;
      --pairs;
    } else {
      // A CR inside a line: nothing to hold back.
      j = n;
      cr = false;
    }
  }
  emit(p + i, j - i);
  pendingEmptyLines_ = pairs;
  heldCR_ = cr;
  lineStart_ = j < n || p[n - 1] == '\n';
}

void BodyCanonicalizer::update(const unsigned char* data, size_t len) {
  if (canon_ == Canonicalization::Simple) {
    trim(data, len);
    return;
  }
  // nofws: drop SP and HTAB, keep CR LF pairs, drop a lone CR or LF; then trim. The state
  // lives in locals while the loop runs: stores into the byte buffer could otherwise alias
  // the member and force it through memory at every byte.
  unsigned char out[8192];
  size_t o = 0;
  bool cr = nofwsCR_;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = data[i];
    const unsigned char cls = kNofws.cls[c];
    if (cls <= 1) {
      // Copied or removed without a branch: white space is too frequent to predict.
      out[o] = c;
      o += cls ^ 1u;
      cr = cr && cls != 0;
    } else if (cls == 2) {
      cr = true;
    } else if (cr) {
      out[o++] = '\r';
      out[o++] = '\n';
      cr = false;
    }
    if (o >= sizeof(out) - 2) {
      nofwsCR_ = cr;
      trim(out, o);
      o = 0;
    }
  }
  nofwsCR_ = cr;
  if (o > 0) trim(out, o);
}

void BodyCanonicalizer::finish() {
  if (heldCR_) {
    flushPending();
    emit("\r", 1);
    heldCR_ = false;
  }
  pendingEmptyLines_ = 0;
  flushOut();
}

}  // namespace zuv::dk
