// DomainKeys (RFC 4870) signing and verification of a message fed in pieces, with the DNS
// lookups of key and policy records. One DK_LIB is shared read-only by all threads; each DK
// context belongs to one thread. Texts returned by dk_from, dk_address and DK_STAT_to_string
// are owned by the library (the context, or static storage) and must not be freed.
#pragma once

#include <cstddef>

// Statuses of every call; the numbers are part of the interface.
typedef enum {
  DK_STAT_OK = 0,
  DK_STAT_BADSIG = 1,
  DK_STAT_NOSIG = 2,
  DK_STAT_NOKEY = 3,
  DK_STAT_BADKEY = 4,
  DK_STAT_CANTVRFY = 5,
  DK_STAT_SYNTAX = 6,
  DK_STAT_NORESOURCE = 7,
  DK_STAT_ARGS = 8,
  DK_STAT_REVOKED = 9,
  DK_STAT_INTERNAL = 10,
} DK_STAT;

// Flags that dk_end writes when given a flags variable (verification: facts of the key).
typedef unsigned int DK_FLAGS;
#define DK_FLAG_TESTING 1u      // the key record says t=y
#define DK_FLAG_GRANULARITY 2u  // the key record carries a g= restriction

// Options for dk_setopts.
#define DKOPT_RDUPE 16  // headers that occur more than once are left out of the signature

// Canonicalizations for dk_sign.
#define DK_CANON_SIMPLE 0
#define DK_CANON_NOFWS 1

// Flags returned by dk_policy.
#define DK_POLICY_TESTING 1u   // t=y: the domain is testing DomainKeys
#define DK_POLICY_SIGNSALL 2u  // o=-: the domain signs all its mail
#define DK_POLICY_FOUND 4u     // a policy record was found

typedef struct DK_LIB DK_LIB;
typedef struct DK DK;

// Creates the process-wide library handle. *st (when given) receives DK_STAT_OK, or a failure
// status and the result is null. The caller owns the handle and releases it with dk_shutdown.
[[nodiscard]] DK_LIB* dk_init(DK_STAT* st);

// Releases a handle from dk_init; no context made from it may be used afterwards.
[[nodiscard]] DK_STAT dk_shutdown(DK_LIB* dklib);

// A new signing context; canon 0 = simple, 1 = nofws. Null with *st set on failure.
// The caller owns the context and releases it with dk_free.
[[nodiscard]] DK* dk_sign(DK_LIB* dklib, DK_STAT* st, int canon);

// A new verifying context. Null with *st set on failure. Released with dk_free.
[[nodiscard]] DK* dk_verify(DK_LIB* dklib, DK_STAT* st);

// Sets options (DKOPT_RDUPE) before the first piece of the message; unknown bits give
// DK_STAT_ARGS, a call after the headers were taken DK_STAT_INTERNAL.
[[nodiscard]] DK_STAT dk_setopts(DK* dk, int opts);

// Feeds the next piece of the message (any size, split anywhere, may be empty). Returns
// DK_STAT_SYNTAX for a message it cannot use; after a failure every later call repeats it.
[[nodiscard]] DK_STAT dk_message(DK* dk, const unsigned char* ptr, size_t len);

// End of the message. Signing: DK_STAT_OK when headers and body are hashed, DK_STAT_SYNTAX
// without a sending address that has a domain. Verifying: the verification status, OK = verified.
[[nodiscard]] DK_STAT dk_end(DK* dk, DK_FLAGS* flags);

// Signs with the NUL-terminated unencrypted PEM private key `pem` and writes the signature as
// one NUL-terminated line of Base64 into buf[len]. DK_STAT_BADKEY, DK_STAT_NORESOURCE (too small).
[[nodiscard]] DK_STAT dk_getsig(DK* dk, void* pem, unsigned char* buf, size_t len);

// Without buf: the length to allocate for the signed header names (NUL included). With buf:
// writes the colon-separated names in message order and returns the same length.
int dk_headers(DK* dk, char* buf);

// How many bytes of header lines may still be put in front of the message so that its
// header block stays within what a verifying context takes (1 MiB, the line that ends the
// block counted). Signing: after a successful dk_end. Verifying: after dk_end, whatever its
// status, when the header block was within the limit. 0 otherwise.
size_t dk_headroom(DK* dk);

// The signing domain (domain part of the sending address) once dk_end has run; null before.
char* dk_from(DK* dk);

// The sending address with a leading letter: "F" from From:, "S" from Sender:, "N" alone when
// there is none. Owned by the context.
char* dk_address(DK* dk);

// Policy flags of the domain (d= of the signature, else the sending domain), looked up in DNS:
// DK_POLICY_FOUND, DK_POLICY_SIGNSALL, DK_POLICY_TESTING; 0 when there is no record.
int dk_policy(DK* dk);

// Releases a context; with clearErrors 1 also clears OpenSSL's error queue of this thread.
[[nodiscard]] DK_STAT dk_free(DK* dk, int clearErrors);

// Releases what the calling thread keeps for its next signature or verification (its RSA and
// digest contexts, its resolver state and the crypto library's state of this thread). A thread
// calls it before it ends when the process may shut the library down meanwhile; later calls
// in the thread make that state afresh.
void dk_thread_release(void);

// The constant text of a status, beginning with its name.
const char* DK_STAT_to_string(DK_STAT st);
