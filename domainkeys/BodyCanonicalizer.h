// Streams the message body through one canonicalization into a Digest. Memory stays constant:
// trailing empty lines are held back only as a count, and emitted when a later line shows
// that they lie inside the body.
#pragma once

#include "domainkeys/Digest.h"

#include <cstddef>
#include <cstdint>

namespace zuv::dk {

enum class Canonicalization { Simple = 0, Nofws = 1 };

class BodyCanonicalizer {
 public:
  BodyCanonicalizer(Canonicalization canon, Digest& digest) : canon_(canon), digest_(digest) {}

  // Feeds the next piece of the body; pieces may be split anywhere.
  void update(const unsigned char* data, size_t len);
  // Ends the body: the empty lines still held back are not hashed.
  void finish();

 private:
  // The last stage of both canonicalizations: holds back empty lines (CR LF at a line start;
  // lines end with CR LF only).
  void trim(const unsigned char* data, size_t len);
  void flushPending();
  // nofws: hands the canonical bytes out[0, o) to trim, except the LFs of a line that has
  // nothing else so far (from lineStart on, when lineEmpty), which are held back.
  void flushNofws(const unsigned char* out, size_t o, size_t lineStart, bool lineEmpty);
  // nofws: the held LFs turned out to stand in a line with content; they are hashed.
  void releaseHeldLineFeeds();
  // Collects canonical bytes so that the digest is updated in large blocks, which SHA-1
  // handles markedly faster than the 1 KB pieces the message arrives in.
  void emit(const void* data, size_t len);
  void flushOut();

  static constexpr size_t kOutSize = 16384;

  Canonicalization canon_;
  Digest& digest_;
  // The empty line that ends the headers counts as the first body line.
  uint64_t pendingEmptyLines_ = 1;
  bool heldCR_ = false;         // trim stage: a CR at a line start whose LF has not come yet
  bool lineStart_ = true;       // trim stage: the next byte begins a line
  bool lineCR_ = false;         // trim stage: the last byte hashed is a CR inside a line
  bool nofwsCR_ = false;        // nofws stage: a CR that may be followed by its LF
  bool nofwsDropLF_ = false;    // nofws stage: an LF without CR coming next is dropped
  bool nofwsLineEmpty_ = true;  // nofws stage: the current line has given nothing but LFs
  uint64_t nofwsHeldLF_ = 0;    // nofws stage: those LFs, from pieces already handed on
  size_t outLen_ = 0;
  unsigned char out_[kOutSize];
};

}  // namespace zuv::dk
