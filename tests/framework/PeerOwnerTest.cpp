// PeerOwner: the kernel names the account of the peer's socket of one loopback
// connection, for root and for another account (a child that changed its user id), from an
// IPv4 socket and from an IPv6 one that connected to the mapped address (::ffff:127.0.0.1),
// and names none for a peer that has closed its socket or for a connection that is not
// there.
#include "framework/PeerOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// An account of no one on the machine (no process runs as it).
uid_t freshUid() { return static_cast<uid_t>(300000 + getpid() % 100000); }

class PeerOwnerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (a child changes its user id)";
    listening = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 8), 0);
    socklen_t length = sizeof listenAddress;
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&listenAddress), &length), 0);
  }
  void TearDown() override {
    if (listening >= 0) close(listening);
  }

  // A child that connects as `uid`, then holds its socket until the test writes to the
  // pipe (or closes it at once when `closeAtOnce`). Returns the accepted connection.
  // With `overIpv6` the child's socket is an IPv6 one that connects to the mapped address.
  int acceptFromChild(uid_t uid, bool closeAtOnce, pid_t& child, int& release,
                      bool overIpv6 = false) {
    int gate[2];
    if (pipe(gate) != 0) return -1;
    child = fork();
    if (child == 0) {
      close(gate[1]);
      if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
      int fd = -1;
      if (overIpv6) {
        fd = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = listenAddress.sin_port;
        if (inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr) != 1) _exit(4);
        if (connect(fd, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) != 0) _exit(3);
      } else {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&listenAddress), sizeof listenAddress) != 0) {
          _exit(3);
        }
      }
      if (closeAtOnce) close(fd);
      char byte;
      (void)!read(gate[0], &byte, 1);
      _exit(0);
    }
    close(gate[0]);
    release = gate[1];
    return accept(listening, nullptr, nullptr);
  }

  void ends(pid_t child, int release) {
    close(release);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  static void addresses(int fd, sockaddr_in& peer, sockaddr_in& local) {
    socklen_t length = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  }

  int listening = -1;
  sockaddr_in listenAddress{};
};

TEST_F(PeerOwnerTest, NamesRootAndAnotherAccount) {
  PeerOwner owner;
  for (bool overIpv6 : {false, true}) {
    SCOPED_TRACE(overIpv6 ? "IPv6 socket, mapped address" : "IPv4 socket");
    for (uid_t uid : {static_cast<uid_t>(0), freshUid()}) {
      pid_t child = -1;
      int release = -1;
      int fd = acceptFromChild(uid, false, child, release, overIpv6);
      ASSERT_GE(fd, 0);
      sockaddr_in peer{}, local{};
      addresses(fd, peer, local);
      uid_t found = 12345;
      // Asked twice on the same netlink socket: each answer is of this connection.
      for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(owner.lookup(peer, local, found), 0) << strerror(errno);
        EXPECT_EQ(found, uid);
      }
      close(fd);
      ends(child, release);
    }
  }
}

TEST_F(PeerOwnerTest, APeerThatClosedItsSocketHasNoOwner) {
  // The kernel reports root for a socket that no process holds: that is no answer.
  PeerOwner owner;
  pid_t child = -1;
  int release = -1;
  int fd = acceptFromChild(freshUid(), true, child, release);
  ASSERT_GE(fd, 0);
  // The child has closed its socket once this end reads the end of the stream.
  pollfd closed{fd, POLLIN, 0};
  ASSERT_EQ(poll(&closed, 1, 10000), 1);
  char byte;
  ASSERT_EQ(recv(fd, &byte, 1, 0), 0);
  sockaddr_in peer{}, local{};
  addresses(fd, peer, local);
  uid_t found = 12345;
  errno = 0;
  EXPECT_EQ(owner.lookup(peer, local, found), -1);
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(found, 12345u);
  close(fd);
  ends(child, release);
}

TEST_F(PeerOwnerTest, AConnectionThatIsNotThereHasNoOwner) {
  PeerOwner owner;
  sockaddr_in peer = listenAddress, local = listenAddress;
  peer.sin_port = htons(1);  // nothing has this end
  uid_t found = 12345;
  errno = 0;
  EXPECT_EQ(owner.lookup(peer, local, found), -1);
  EXPECT_EQ(errno, ENOENT);
  // The listening socket itself is no peer of any connection.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  errno = 0;
  EXPECT_EQ(owner.lookup(listenAddress, any, found), -1);
  EXPECT_EQ(found, 12345u);
}

}  // namespace
