// Tells which account owns the other end of a TCP/IPv4 connection that comes from this
// host: the kernel's socket diagnostics (NETLINK_SOCK_DIAG, as `ss -e` shows it) are asked
// for the one socket whose local end is the connection's peer address and port and whose
// remote end is the connection's own address and port. Nothing is cached: every lookup is
// of the connection it is given. One object per thread; it keeps one netlink socket open
// for its lookups and closes it with itself.
#pragma once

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

 private:
  // Opens the netlink socket when none is open. 0 or -1.
  [[nodiscard]] int openNetlink();

  int netlink;
  unsigned sequence;
};
