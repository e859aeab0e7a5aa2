#include "milter/MilterConnection.h"

#include <gtest/gtest.h>

#include "framework/InetSocket.h"
#include "framework/LocalSocket.h"

namespace {

// The TCP socket's own operations are reached through inetSocket(), also through the
// read-ahead wrapper; over a UNIX-domain socket there is none.
TEST(MilterConnectionTest, ReachesTheTcpSocketUnderneathAndNoneOverALocalSocket) {
  InetSocket inet;
  LocalSocket local;
  MilterConnection overInet(&inet);
  MilterConnection overLocal(&local);
  struct Case {
    Socket* socket;
    int type;
    InetSocket* tcp;
  } cases[] = {
      {&inet, Socket::kInet, &inet},
      {&local, Socket::kLocal, nullptr},
      {&overInet, Socket::kInet, &inet},
      {&overLocal, Socket::kLocal, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.socket->getType(), c.type);
    EXPECT_EQ(c.socket->inetSocket(), c.tcp);
  }
}

}  // namespace
