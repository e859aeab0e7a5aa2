// Tells which account owns the other end of a TCP/IPv4 connection that comes from this
// host: the kernel's socket diagnostics (NETLINK_SOCK_DIAG, as `ss -e` shows it) are asked
// for the one socket whose local end is the connection's peer address and port and whose
// remote end is the connection's own address and port. The peer's socket may be an IPv4
// one or an IPv6 one that reached the IPv4 address through its mapped form
// (::ffff:a.b.c.d); both are found. Nothing is cached: every lookup is of the connection it
// is given. One object per thread; it keeps one netlink socket open for its lookups and
// closes it with itself.
#pragma once

#include <linux/inet_diag.h>
#include <netinet/in.h>
#include <sys/types.h>

class PeerOwner {
 public:
  PeerOwner();
  ~PeerOwner();

  PeerOwner(const PeerOwner&) = delete;
  PeerOwner& operator=(const PeerOwner&) = delete;

  // The owner of the socket at `peer` connected to `local` (both as getpeername and
  // getsockname give them): 0 with `uid` set (in the user namespace of this process) when
  // the kernel reports exactly that connection, held open by a process. -1 otherwise, with
  // errno: ENOENT when no such socket is known (it has gone, or it lives in another network
  // namespace), ESTALE when the socket is no longer held by any process (closed, or in
  // TIME_WAIT: the kernel then names no owner), others when the kernel cannot be asked.
  [[nodiscard]] int lookup(const sockaddr_in& peer, const sockaddr_in& local, uid_t& uid);

  // The reason of a failed lookup with error `error`, as the log gives it.
  static const char* reasonText(int error, char* buffer, size_t size);

 private:
  // Opens the netlink socket when none is open. 0 or -1.
  [[nodiscard]] int openNetlink();
  // Asks the kernel for the socket `wanted` of address family `family`. 0 or -1.
  [[nodiscard]] int ask(unsigned char family, const inet_diag_sockid& wanted);
  // Reads the answer to the last question: as lookup, for a socket of `family` whose ends
  // are those of `wanted`.
  [[nodiscard]] int readAnswer(unsigned char family, const inet_diag_sockid& wanted, uid_t& uid);
  // The owner in one answer message of `length` bytes: 0 (uid set), -1 with errno, or 1 when
  // the message is not the answer and the next one is to be read.
  int ownerIn(const void* message, size_t length, unsigned char family,
              const inet_diag_sockid& wanted, uid_t& uid) const;

  int netlink;
  unsigned sequence;
};
