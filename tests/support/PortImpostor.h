// A listener of another local account on a loopback TCP port that passes itself off as
// the mail server's administration interface: it greets, answers every line it gets as
// a success with a prompt, and records every byte it receives, so that a test can tell
// whether a client that should talk only to the real server sent it anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/AccountProcess.h"

namespace zuv::test {

// A TCP socket listening on `address` (host order, INADDR_ANY or INADDR_LOOPBACK, say)
// and `port`, with SO_REUSEADDR set as a server's listener has it; -1 when it cannot.
int listenTcp(uint32_t address, int port);

class PortImpostor {
 public:
  // Listens on 127.0.0.1:`port` as user and group `uid`/`gid` (SO_REUSEADDR set, as a
  // server's listener has it). listening() tells whether it got the port.
  PortImpostor(int port, unsigned uid, unsigned gid);
  ~PortImpostor();
  PortImpostor(const PortImpostor&) = delete;
  PortImpostor& operator=(const PortImpostor&) = delete;

  bool listening() const { return process->ready(); }
  // Every byte received so far, over all connections, in order.
  std::string heard() const;
  // How many connections it accepted so far.
  int connections() const;

 private:
  std::string record;    // the file the bytes go to
  std::string accepted;  // one line per accepted connection
  std::unique_ptr<AccountProcess> process;
};

}  // namespace zuv::test
