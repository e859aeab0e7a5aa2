// Shared steps of the tests of the wizard's server-side operations: a logged-in
// connection to the stand-in, and a scripted peer on a real socket pair.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "setup/ops/AdminClient.h"
#include "setup/ops/ServerControl.h"
#include "setup/ops/zuv_help.h"
#include "support/WizardWorld.h"

namespace setuptest {

// Sets the admin password (starting the stand-in) and logs in over its interface.
inline void startAndLogin(const char* password = "s3cret-admin") {
  initOsPaths();
  cliConnectDelaySeconds = 0;
  ASSERT_EQ(setAdminPassword(password), 0);
  ASSERT_EQ(cliLogin(), 0);
  zuv::test::clearStandInCommands();
}

// A connected socket pair: the client side becomes cliSocket, the test plays the server
// on the other end with replies written in advance.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      cliSocket = fds[0];
      peer = fds[1];
    }
  }
  ~ScriptedPeer() {
    if (cliSocket >= 0) ::close(cliSocket);
    cliSocket = -1;
    if (peer >= 0) ::close(peer);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  void say(const std::string& bytes) {
    ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() { ::shutdown(peer, SHUT_WR); }
  // Everything the client has sent so far.
  std::string heard() {
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t got = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  int peer = -1;
};

}  // namespace setuptest
