#include "framework/PeerOwner.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

// The longest the kernel may take to answer; it answers at once, as part of the request.
constexpr int kAnswerWaitMs = 1000;

// The states of the kernel's TCP sockets that are no peer of a connection in service.
constexpr unsigned char kStateTimeWait = 6;  // TCP_TIME_WAIT: no owner is kept
constexpr unsigned char kStateListen = 10;   // TCP_LISTEN

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// The socket whose own end is `peer` and whose other end is `local`, in the form of an
// IPv4 socket, or of an IPv6 socket with the mapped addresses (::ffff:a.b.c.d).
inet_diag_sockid socketId(const sockaddr_in& peer, const sockaddr_in& local, bool mapped) {
  inet_diag_sockid id;
  std::memset(&id, 0, sizeof id);
  id.idiag_sport = peer.sin_port;
  id.idiag_dport = local.sin_port;
  if (mapped) {
    id.idiag_src[2] = htonl(0xffff);
    id.idiag_src[3] = peer.sin_addr.s_addr;
    id.idiag_dst[2] = htonl(0xffff);
    id.idiag_dst[3] = local.sin_addr.s_addr;
  } else {
    id.idiag_src[0] = peer.sin_addr.s_addr;
    id.idiag_dst[0] = local.sin_addr.s_addr;
  }
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return id;
}

// True when `found` has the ends of `wanted` (ports and the addresses of the family).
bool sameEnds(const inet_diag_sockid& found, const inet_diag_sockid& wanted) {
  return found.idiag_sport == wanted.idiag_sport && found.idiag_dport == wanted.idiag_dport &&
         std::memcmp(found.idiag_src, wanted.idiag_src, sizeof found.idiag_src) == 0 &&
         std::memcmp(found.idiag_dst, wanted.idiag_dst, sizeof found.idiag_dst) == 0;
}

}  // namespace

PeerOwner::PeerOwner() : netlink(-1), sequence(0) {}

PeerOwner::~PeerOwner() {
  if (netlink >= 0) ::close(netlink);
}

const char* PeerOwner::reasonText(int error, char* buffer, size_t size) {
  if (error == ESTALE) return "the socket is closed";
  if (error == ENOENT) {
    return "no socket of this host holds its end (it has gone, or it belongs to another "
           "network namespace)";
  }
  return strerror_r(error, buffer, size);
}

int PeerOwner::openNetlink() {
  if (netlink >= 0) return 0;
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  timeval wait{kAnswerWaitMs / 1000, (kAnswerWaitMs % 1000) * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  netlink = fd;
  return 0;
}

int PeerOwner::lookup(const sockaddr_in& peer, const sockaddr_in& local, uid_t& uid) {
  if (openNetlink() != 0) return -1;
  // An IPv4 socket first; then an IPv6 one that connected to the mapped address, which the
  // kernel reports as a socket of that family only.
  for (bool mapped : {false, true}) {
    const unsigned char family = mapped ? AF_INET6 : AF_INET;
    const inet_diag_sockid wanted = socketId(peer, local, mapped);
    if (ask(family, wanted) != 0) return -1;
    int result = readAnswer(family, wanted, uid);
    if (result == 0 || errno != ENOENT) return result;
  }
  errno = ENOENT;
  return -1;
}

int PeerOwner::ask(unsigned char family, const inet_diag_sockid& wanted) {
  DiagRequest message;
  std::memset(&message, 0, sizeof message);
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id = wanted;

  sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) {
    if (sent >= 0) errno = EIO;
    return -1;
  }
  return 0;
}

int PeerOwner::readAnswer(unsigned char family, const inet_diag_sockid& wanted, uid_t& uid) {
  // The answer to this request; an answer left from an earlier one is passed over.
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    ssize_t got = ::recv(netlink, buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // A socket that timed out or overran may hold a late answer: the next lookup
      // starts on a fresh one.
      int error = errno;
      ::close(netlink);
      netlink = -1;
      errno = error;
      return -1;
    }
    // The messages of the datagram, each checked to lie wholly inside what was received.
    const size_t received = static_cast<size_t>(got);
    for (size_t at = 0; at + sizeof(nlmsghdr) <= received;) {
      const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer + at);
      const size_t length = header->nlmsg_len;
      if (length < sizeof(nlmsghdr) || length > received - at) break;
      at += NLMSG_ALIGN(length);
      int result = ownerIn(header, length, family, wanted, uid);
      if (result <= 0) return result;
    }
  }
}

int PeerOwner::ownerIn(const void* message, size_t length, unsigned char family,
                       const inet_diag_sockid& wanted, uid_t& uid) const {
  const nlmsghdr* header = static_cast<const nlmsghdr*>(message);
  if (header->nlmsg_seq != sequence) return 1;
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (length < NLMSG_LENGTH(sizeof(nlmsgerr))) return 1;
    const nlmsgerr* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    errno = failure->error != 0 ? -failure->error : ENOENT;
    return -1;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || length < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return 1;
  }
  const inet_diag_msg* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // Exactly the connection asked for (not a listener that the kernel falls back to).
  if (found->idiag_family != family || !sameEnds(found->id, wanted) ||
      found->idiag_state == kStateListen) {
    errno = ENOENT;
    return -1;
  }
  // A socket that no process holds any more (closed, orphaned, TIME_WAIT) has no inode,
  // and the kernel reports root as its owner: it proves nothing.
  if (found->idiag_inode == 0 || found->idiag_state == kStateTimeWait) {
    errno = ESTALE;
    return -1;
  }
  uid = static_cast<uid_t>(found->idiag_uid);
  return 0;
}
