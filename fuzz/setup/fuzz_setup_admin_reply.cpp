// Feeds arbitrary bytes as the administration interface's reply to each client command
// that reads one: line reading, command judging, the listener table, the filters file.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "setup/ops/AdminClient.h"
#include "setup/ops/zuv_help.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = ((void)initOsPaths(), true);  // when uname fails, the Linux paths stay
  (void)ready;
  if (size == 0 || size > 32768) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The reply goes in whole before the client reads; the client's own commands go the
  // other way and are small enough for the socket buffer.
  if (::write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }
  ::shutdown(fds[1], SHUT_WR);
  cliSocket = fds[0];
  switch (data[0] % 4) {
    case 0:
      while (cliReadLine(cliSocket)) {
      }
      break;
    case 1:
      while (cliCommand("commit") == 0) {
      }
      break;
    // Any result may come of arbitrary replies; what is fuzzed is that the reading ends.
    case 2:
      (void)cliRemoveAllListeners("list listeners");
      break;
    default:
      (void)cliQueryFiltersFile("show attr smtpfiltersfile");
      break;
  }
  // A reply that broke off has closed the client's end already.
  if (cliSocket >= 0) ::close(cliSocket);
  ::close(fds[1]);
  cliSocket = -1;
  return 0;
}
