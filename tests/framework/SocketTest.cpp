/*
 * Tests the socket wrappers against real loopback TCP and Unix-domain connections:
 * InetSocketAddr's text form, InetSocket's create, bind, connect, accept, send and recv return
 * codes and time limits, LocalSocket's path limits and timed calls, and how LocalSocketAddr copies
 * its path. The Connected and LocalConnection helpers build a connected pair that each test then
 * drives from both ends. listenLocal makes a raw Unix listener, so LocalSocket is checked against
 * plain system calls. The fixture ignores SIGPIPE, which the tests that send to a closed peer rely
 * on.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "framework/InetSocket.h"
#include "framework/InetSocketAddr.h"
#include "framework/LocalSocket.h"
#include "framework/LocalSocketAddr.h"
#include "support/DaemonProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock since `since`, used to bound how long a timed call really
// waited.
long long elapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The unique_ptr<char[]> releases the returned buffer with delete[]; a null result becomes
// "<null>" so the assertion shows it instead of crashing.
std::string text(const InetSocketAddr& address) {
  std::unique_ptr<char[]> made(address.toString());
  return made != nullptr ? made.get() : "<null>";
}

TEST(InetSocketAddrTest, TextTable) {
  struct Case {
    const char* ip;
    int port;
    const char* expected;
  } cases[] = {
      {"127.0.0.1", 1981, "127.0.0.1:1981"},
      {"256.1.1.1", 25, "0.0.0.0:25"},
      {"", 25, "0.0.0.0:25"},
      {"10.1.2.3", 65535, "10.1.2.3:65535"},
      {"1.2.3.4", 65536 + 80, "1.2.3.4:80"},
      {nullptr, 7, "0.0.0.0:7"},
  };
  // A null ip is replaced by "null" in the message because streaming a null char pointer is
  // undefined.
  for (const auto& c : cases) {
    EXPECT_EQ(text(InetSocketAddr(c.ip, c.port)), c.expected) << (c.ip ? c.ip : "null");
  }
  EXPECT_EQ(text(InetSocketAddr()), "0.0.0.0:0");
  InetSocketAddr copy(InetSocketAddr("10.0.0.1", 99));
  EXPECT_EQ(text(copy), "10.0.0.1:99");
}

// A listening socket on a free loopback port, and a connected pair through it.
struct Connected {
  InetSocket listener;
  InetSocket server;
  InetSocket client;
  int port = 0;

  // Binding to port 0 lets the kernel pick a free port, read back with getAddress. The client
  // connects before accept, so accept finds a pending connection within its 1000 ms. A failed
  // ASSERT returns only from open(), not from the test.
  void open() {
    ASSERT_EQ(listener.create(SOCK_STREAM), 0);
    InetSocketAddr any("127.0.0.1", 0);
    ASSERT_EQ(listener.bind(any), 0);
    InetSocketAddr bound;
    ASSERT_EQ(listener.getAddress(bound), 0);
    port = bound.getPort();
    ASSERT_EQ(client.create(SOCK_STREAM), 0);
    InetSocketAddr target("127.0.0.1", port);
    ASSERT_EQ(client.connect(target, 1000), 0);
    ASSERT_EQ(listener.accept(&server, 1000), 0);
  }
};

class SocketTest : public testing::Test {
 protected:
  // With SIGPIPE ignored, a send to a closed peer fails with an error instead of ending the test
  // process.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(SocketTest, ReceiveWaitsOnlyAsAsked) {
  Connected pair;
  pair.open();
  char buffer[16];
  // A time limit of 0 only polls, and an empty socket gives -2.
  EXPECT_EQ(pair.server.recv(buffer, sizeof(buffer), 0, 0), -2) << "nothing waiting";
  ASSERT_EQ(pair.client.send("hello", 5, 0, 1000), 5);
  // Of the 5 bytes sent, 3 are read here; the remaining 2 are already queued, so the zero-wait
  // read below gets them.
  int got = pair.server.recv(buffer, 3, 0, 1000);
  EXPECT_EQ(got, 3) << "at most the size asked";
  EXPECT_EQ(std::string(buffer, 3), "hel");
  EXPECT_EQ(pair.server.recv(buffer, sizeof(buffer), 0, 0), 2);
  ASSERT_EQ(pair.client.close(), 0);
  EXPECT_EQ(pair.server.recv(buffer, sizeof(buffer), 0, 1000), 0) << "end of stream";
  // With no time limit, end of stream still returns 0 at once.
  EXPECT_EQ(pair.server.recv(buffer, sizeof(buffer), 0, -1), 0);
}

TEST_F(SocketTest, RemoteAndLocalAddresses) {
  Connected pair;
  pair.open();
  InetSocketAddr peer;
  ASSERT_EQ(pair.server.getRemoteAddress(peer), 0);
  InetSocketAddr clientSide;
  ASSERT_EQ(pair.client.getAddress(clientSide), 0);
  EXPECT_EQ(text(peer), text(clientSide));
  InetSocket unopened;
  // A socket never created reports -1.
  EXPECT_EQ(unopened.getRemoteAddress(peer), -1);
}

TEST_F(SocketTest, AcceptTimesOutAndRefusesAnOpenTarget) {
  Connected pair;
  pair.open();
  InetSocket spare;
  auto start = Clock::now();
  // Nothing is pending, so the accept waits its full limit and returns -2.
  EXPECT_EQ(pair.listener.accept(&spare, 1000), -2);
  long long waited = elapsedMs(start);
  EXPECT_GE(waited, 900);
  EXPECT_LT(waited, 5000);
  start = Clock::now();
  // An accept into a socket that is already open fails with -1 at once, without waiting.
  EXPECT_EQ(pair.listener.accept(&pair.server, 1000), -1) << "target already open";
  EXPECT_LT(elapsedMs(start), 500);
}

TEST_F(SocketTest, CreateRefusesAnOpenSocketAndCloseReportsNothingOpen) {
  InetSocket socket;
  // Closing a socket that was never opened returns 0.
  EXPECT_EQ(socket.close(), 0);
  ASSERT_EQ(socket.create(SOCK_STREAM), 0);
  // A second create on an open socket is refused.
  EXPECT_EQ(socket.create(SOCK_STREAM), -1);
  EXPECT_EQ(socket.getType(), 0);
  EXPECT_EQ(socket.close(), 0);
  EXPECT_EQ(socket.getFd(), -1);
}

TEST_F(SocketTest, BindFailsOnAPortInUse) {
  Connected pair;
  pair.open();
  InetSocket second;
  ASSERT_EQ(second.create(SOCK_STREAM), 0);
  InetSocketAddr same("127.0.0.1", pair.port);
  // pair.listener already holds this port.
  EXPECT_EQ(second.bind(same), -1);
}

TEST_F(SocketTest, ConnectToAClosedPortFails) {
  int port = zuv::test::freePort();
  // Both the blocking connect (-1) and the timed one (500 ms) must fail with -1.
  for (int timeout : {-1, 500}) {
    InetSocket client;
    ASSERT_EQ(client.create(SOCK_STREAM), 0);
    InetSocketAddr target("127.0.0.1", port);
    EXPECT_EQ(client.connect(target, timeout), -1) << "timeout " << timeout;
  }
}

TEST_F(SocketTest, ConnectGivesUpWhenThePeerDoesNotAnswer) {
  // A listener whose accept queue is full drops further handshakes: the connect waits.
  InetSocket listener;
  ASSERT_EQ(listener.create(SOCK_STREAM), 0);
  InetSocketAddr any("127.0.0.1", 0);
  ASSERT_EQ(listener.bind(any), 0);
  // listen() is called on the raw fd with backlog 0, so the accept queue fills after very few
  // connections.
  ASSERT_EQ(::listen(listener.getFd(), 0), 0);
  InetSocketAddr bound;
  ASSERT_EQ(listener.getAddress(bound), 0);
  InetSocketAddr target("127.0.0.1", bound.getPort());
  InetSocket fillers[4];
  int timedOut = -1;
  // The loop stops at the first connect that returns -1 and checks that it waited about its 500
  // ms. If none fails in 4 tries, timedOut stays -1 and the final check fails.
  for (int i = 0; i < 4 && timedOut < 0; ++i) {
    ASSERT_EQ(fillers[i].create(SOCK_STREAM), 0);
    auto start = Clock::now();
    int result = fillers[i].connect(target, 500);
    if (result == -1) {
      long long waited = elapsedMs(start);
      EXPECT_GE(waited, 400);
      EXPECT_LT(waited, 3000);
      timedOut = i;
    }
  }
  EXPECT_GE(timedOut, 1) << "a connect finally waits out its time limit";
}

TEST_F(SocketTest, SendToAClosedPeerReturnsAnError) {
  Connected pair;
  pair.open();
  ASSERT_EQ(pair.client.close(), 0);
  int result = 0;
  // The first sends after the close may still succeed, because data is buffered until the peer's
  // reset arrives, so up to 50 are tried.
  for (int i = 0; i < 50 && result >= 0; ++i) result = pair.server.send("xxxxxxxx", 8, 0, -1);
  EXPECT_EQ(result, -1);
}

// Returns a path of exactly `length` characters: dir, a slash, then padding 's'. `length` must
// exceed dir.size() + 1.
std::string localPath(const std::string& dir, size_t length) {
  std::string path = dir + "/";
  path += std::string(length - path.size(), 's');
  return path;
}

// memcpy copies the path and its NUL into sun_path, which holds 108 bytes on Linux. On a bind or
// listen failure the fd is closed and -1 returned.
int listenLocal(const std::string& path, int backlog = 4) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(SocketTest, LocalSocketPathLengths) {
  zuv::test::TempDir dir;
  // 107 characters plus the NUL fill sun_path exactly; the 108-character path below cannot fit,
  // and connect rejects it.
  std::string fits = localPath(dir.path(), 107);
  int listener = listenLocal(fits);
  ASSERT_GE(listener, 0);
  LocalSocket socket;
  EXPECT_EQ(socket.connect(fits.c_str()), 0);
  // A LocalSocket reports type 1, where the InetSocket above reported 0.
  EXPECT_EQ(socket.getType(), 1);
  EXPECT_EQ(socket.getAddr(nullptr), 0);
  LocalSocket tooLong;
  EXPECT_EQ(tooLong.connect(localPath(dir.path(), 108).c_str()), -1);
  close(listener);
}

// A LocalSocket connected to a listener of the test, and the peer it accepted.
struct LocalConnection {
  // If listening or connecting fails, peer stays -1, so each test checks peer before using it.
  LocalConnection() {
    listener = listenLocal(path);
    if (listener >= 0 && socket.connect(path.c_str()) == 0)
      peer = accept(listener, nullptr, nullptr);
  }
  ~LocalConnection() {
    if (peer >= 0) close(peer);
    if (listener >= 0) close(listener);
  }
  // Setting peer to -1 keeps the destructor from closing it a second time.
  void closePeer() {
    close(peer);
    peer = -1;
  }
  // dir must come before path: members initialize in declaration order, and path is built from
  // dir.
  zuv::test::TempDir dir;
  std::string path = dir.file("milter.sock");
  int listener = -1;
  int peer = -1;
  LocalSocket socket;
};

TEST_F(SocketTest, LocalSocketTimedReceive) {
  LocalConnection connection;
  ASSERT_GE(connection.peer, 0);
  LocalSocket& socket = connection.socket;
  int peer = connection.peer;
  char buffer[8];
  auto start = Clock::now();
  // Here an expired wait gives -1, where InetSocket gives -2.
  EXPECT_EQ(socket.recv(buffer, sizeof(buffer), 0, 200), -1) << "a wait that expires reads as -1";
  EXPECT_GE(elapsedMs(start), 150);
  ASSERT_EQ(write(peer, "ok", 2), 2);
  // MSG_PEEK leaves the 2 bytes in the queue.
  EXPECT_EQ(socket.recv(buffer, sizeof(buffer), MSG_PEEK, 1000), 2);
  EXPECT_EQ(socket.send("back", 4, 0, 0), 4);
  char echo[8];
  EXPECT_EQ(read(peer, echo, sizeof(echo)), 4);
  connection.closePeer();
  EXPECT_EQ(socket.recv(buffer, sizeof(buffer), 0, 1000), 0);
  EXPECT_EQ(socket.close(), 0);
  EXPECT_EQ(socket.getAddr(nullptr), -1);
}

// A listener whose queue is full (it does not accept) is waited for at most the
// time-out; once there is room, the same kind of connect succeeds.
TEST_F(SocketTest, LocalSocketConnectToAFullQueueWaitsAtMostItsTimeout) {
  zuv::test::TempDir dir;
  std::string path = dir.file("milter.sock");
  int listener = listenLocal(path, 0);
  ASSERT_GE(listener, 0);
  LocalSocket queued;
  ASSERT_EQ(queued.connect(path.c_str(), 0), 0) << "a queue of length 0 holds one";
  // The 50 ms slack makes the check meaningful only for the 300 ms case, which must really wait.
  for (int timeoutMs : {0, 300}) {
    LocalSocket waiting;
    auto start = Clock::now();
    EXPECT_EQ(waiting.connect(path.c_str(), timeoutMs), -1) << timeoutMs;
    EXPECT_GE(elapsedMs(start), timeoutMs - 50) << timeoutMs;
  }
  // Accepting frees the one queue slot, so the next connect succeeds.
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  LocalSocket next;
  EXPECT_EQ(next.connect(path.c_str(), 300), 0);
  // The connected socket's sends are not limited by the connect's wait.
  EXPECT_EQ(next.send("x", 1, 0, -1), 1);
  close(peer);
  close(listener);
}

// A peer that reads nothing: once the connection is full, a timed send reports the
// wait that expired as -2 instead of blocking.
TEST_F(SocketTest, LocalSocketTimedSendToAPeerThatDoesNotRead) {
  LocalConnection connection;
  ASSERT_GE(connection.peer, 0);
  LocalSocket& socket = connection.socket;
  std::string block(65536, 'b');
  int result = 1;
  long long total = 0;
  // Sends 64 KiB blocks until one does not succeed, for at most 1000 tries. The total must stay
  // below 1000 blocks, proving the connection filled before the loop ran out.
  for (int i = 0; i < 1000 && result > 0; ++i) {
    result = socket.send(block.data(), static_cast<int>(block.size()), 0, 200);
    if (result > 0) total += result;
  }
  EXPECT_EQ(result, -2);
  EXPECT_GT(total, 0);
  EXPECT_LT(total, 1000LL * 65536) << "the connection holds less than the data sent";
  // Once the peer reads, there is room again.
  std::string drain(1 << 20, '\0');
  // Reads up to 1 MiB in one call to free room in the connection.
  ASSERT_GT(read(connection.peer, drain.data(), drain.size()), 0);
  EXPECT_GT(socket.send("y", 1, 0, 1000), 0);
  connection.closePeer();
  // A peer that has gone gives a failure, not a signal.
  int gone = 0;
  // Up to 10 tries, since the first sends after the peer closes can still be accepted.
  for (int i = 0; i < 10 && gone >= 0; ++i) gone = socket.send("z", 1, 0, 1000);
  EXPECT_LT(gone, 0);
}

TEST(LocalSocketAddrTest, KeepsACopyOfThePath) {
  LocalSocketAddr address;
  // Before doCreate there is no path: the allocating form returns null, and the buffer form writes
  // an empty string.
  EXPECT_EQ(address.toString(nullptr), nullptr);
  char buffer[64] = "junk";
  EXPECT_STREQ(address.toString(buffer, sizeof buffer), "");
  std::string path = "/run/milter.sock";
  address.doCreate(path.c_str());
  // Changing the caller's string afterwards must not show in the address.
  path[1] = 'X';
  EXPECT_STREQ(address.toString(nullptr), "/run/milter.sock");
  EXPECT_STREQ(address.toString(buffer, sizeof buffer), "/run/milter.sock");
  address.doDestroy();
  EXPECT_EQ(address.toString(nullptr), nullptr);
}

TEST(LocalSocketAddrTest, CopiesNoMoreThanTheBufferHolds) {
  LocalSocketAddr address;
  address.doCreate("/run/milter.sock");
  // The copy is cut to the buffer, with its NUL inside it; the bytes after stay as they were.
  char buffer[12];
  memset(buffer, '#', sizeof buffer);
  // A size of 8 leaves room for 7 characters plus the NUL, which gives "/run/mi".
  EXPECT_EQ(address.toString(buffer, 8), buffer);
  EXPECT_STREQ(buffer, "/run/mi");
  EXPECT_EQ(std::string(buffer + 8, 4), "####");
  EXPECT_STREQ(address.toString(buffer, 1), "");
  // With a size of 1 only the NUL is written, so buffer[1] keeps the 'r' from the copy above.
  EXPECT_EQ(buffer[1], 'r');
  // Without room for even the NUL nothing is written.
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(address.toString(buffer, 0), nullptr);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
}

}  // namespace
