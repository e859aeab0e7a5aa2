#include "setup/ops/AdminClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "setup/ops/ServerControl.h"
#include "setup/ops/WizardLog.h"
#include "setup/ops/zuv_help.h"

int cliSocket = -1;
int cliConnectDelaySeconds = 2;

namespace {

// Longest command text the interface takes, without its CR LF.
constexpr std::size_t kMaxCommandChars = 998;
// A reply line over the limit is still read up to its end, and a prompt line of any
// length up to this is a prompt; a "line" longer than this never ends as far as the
// wizard is concerned: the stream is broken.
constexpr std::size_t kMaxLineBytes = 65536;
// A wait for the server wakes this often to look for an interrupt that came just before
// the wait began.
constexpr int kWaitSliceMilliseconds = 100;

bool contains(const std::string& line, const char* part) {
  return line.find(part) != std::string::npos;
}

int failureCode() { return errno != 0 ? errno : EIO; }

// Waits until `socket` is ready for `events` (or has an error or hang-up to report).
// False, with errno EINTR, as soon as an interrupt is pending; false on a failed poll.
[[nodiscard]] bool waitForSocket(int socket, short events) {
  for (;;) {
    if (serverWaitInterrupted) {
      errno = EINTR;
      return false;
    }
    pollfd wanted{socket, events, 0};
    int ready = ::poll(&wanted, 1, kWaitSliceMilliseconds);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

[[nodiscard]] bool readByte(int socket, unsigned char& byte) {
  for (;;) {
    if (serverWaitInterrupted) {
      errno = EINTR;
      return false;
    }
    ssize_t got = ::recv(socket, &byte, 1, MSG_DONTWAIT);
    if (got == 1) return true;
    if (got == 0) {
      errno = 0;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!waitForSocket(socket, POLLIN)) return false;
  }
}

enum class LineEnd { kBroken, kLine, kPrompt };

// Reads one reply line into `line`: it ends at CR LF (not stored) or at "> " (stored: the
// prompt line). `overlong` tells that a line ending in CR LF holds more than kCliMaxLine
// characters; it is still read to its end, so that the stream stays at the start of the
// next line. A prompt line is a prompt however long (a server names its position in its
// command tree there, a long domain name too). kBroken on a read error, the end of the
// stream, an interrupt, or a line that does not end within kMaxLineBytes.
LineEnd readLine(int socket, std::string& line, bool& overlong) {
  line.clear();
  overlong = false;
  auto store = [&line](char c) {
    if (line.size() >= kMaxLineBytes) return false;
    line += c;
    return true;
  };
  unsigned char c = 0;
  if (!readByte(socket, c)) return LineEnd::kBroken;
  for (;;) {
    if (c == '\r') {
      if (!readByte(socket, c)) return LineEnd::kBroken;
      if (c == '\n') {
        overlong = line.size() > static_cast<std::size_t>(kCliMaxLine);
        return LineEnd::kLine;
      }
      continue;  // the lone CR is dropped; the byte after it is looked at afresh
    }
    if (c == '>') {
      if (!store('>') || !readByte(socket, c)) return LineEnd::kBroken;
      if (c == ' ') return store(' ') ? LineEnd::kPrompt : LineEnd::kBroken;
      continue;
    }
    if (!store(static_cast<char>(c)) || !readByte(socket, c)) return LineEnd::kBroken;
  }
}

// Closes a connection whose replies can no longer be told apart (a reply read only in
// part, or a command sent only in part): every later command fails at once instead of
// being judged by what is left of an earlier reply.
void dropConnection() {
  if (cliSocket >= 0) ::close(cliSocket);
  cliSocket = -1;
}

// How one line of a reply is looked at: the line and whether it is the reply's last.
using ReplyExaminer = std::function<void(const std::string& line, bool last)>;

// Reads the reply to the command just sent on cliSocket, through its prompt line (a line
// holding "> "), and hands each line to `examine`. True when every line was read whole.
// A line over the limit fails the reply, but the reply is still read to its prompt, so
// that the next command is judged by its own reply; a broken stream, or a reply of more
// than kCliMaxReplyLines lines, closes the connection. Either way the answer is false.
[[nodiscard]] bool readReply(const ReplyExaminer& examine) {
  bool whole = true;
  for (int count = 1;; ++count) {
    std::string line;
    bool overlong = false;
    LineEnd end = readLine(cliSocket, line, overlong);
    // A reply longer than any server's never ends as far as the wizard is concerned.
    if (end == LineEnd::kBroken || count > kCliMaxReplyLines) {
      dropConnection();
      return false;
    }
    if (overlong) whole = false;
    bool last = end == LineEnd::kPrompt || contains(line, "> ");
    if (whole) examine(line, last);
    if (last) return whole;
  }
}

// Sends a command on cliSocket; false when it was not sent. A command sent only in part
// leaves the connection unusable: it is closed.
[[nodiscard]] bool sendCommand(const char* text) {
  int error = cliSendLine(cliSocket, text);
  if (error == 0) return true;
  if (error != EINVAL) dropConnection();  // EINVAL: refused before anything was sent
  return false;
}

}  // namespace

int cliSendLine(int socket, const char* text) {
  std::size_t length = std::strlen(text);
  // A command is one line: a line break inside the text would start another command.
  if (length > kMaxCommandChars || std::strpbrk(text, "\r\n") != nullptr) return EINVAL;
  std::string line(text, length);
  line += "\r\n";
  std::size_t done = 0;
  int error = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL: a server that has gone away must fail the command, not end the wizard.
    ssize_t wrote =
        ::send(socket, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote >= 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForSocket(socket, POLLOUT)) continue;
    error = failureCode();
    break;
  }
  std::fill(line.begin(), line.end(), '\0');
  return error;
}

std::optional<std::string> cliReadLine(int socket) {
  std::string line;
  bool overlong = false;
  if (readLine(socket, line, overlong) == LineEnd::kBroken || overlong) return std::nullopt;
  return line;
}

int cliCommand(const char* text) {
  if (!sendCommand(text)) return 1;
  bool positive = false;
  bool whole = readReply([&positive](const std::string& line, bool) {
    if (contains(line, "+OK:")) positive = true;
  });
  return whole && positive ? 0 : 1;
}

int cliWaitPrompt() {
  return readReply([](const std::string&, bool) {}) ? 0 : 1;
}

int cliConnect() {
  dropConnection();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failureCode();
  errno = 0;
  hostent* entry = ::gethostbyname(cliHost);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    int error = errno != 0 ? errno : (h_errno != 0 ? h_errno : EHOSTUNREACH);
    ::close(fd);
    return error;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(cliPort & 0xffff));
  std::memcpy(&peer.sin_addr, entry->h_addr_list[0], sizeof peer.sin_addr);
  // The server has just been started; give it time to open its listener.
  for (int waited = 0; waited < cliConnectDelaySeconds; ++waited) {
    if (!pauseUnlessInterrupted(1000)) {
      ::close(fd);
      return EINTR;
    }
  }
  // The connect itself is waited for in slices too, so that an interrupt ends it.
  int flags = ::fcntl(fd, F_GETFL);
  int error = 0;
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = failureCode();
  } else if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    error = failureCode();
    if (error == EINPROGRESS) {
      socklen_t size = sizeof error;
      if (!waitForSocket(fd, POLLOUT)) {
        error = failureCode();
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = failureCode();
      }
    }
  }
  if (error == 0 && ::fcntl(fd, F_SETFL, flags) != 0) error = failureCode();
  if (error != 0) {
    ::close(fd);
    return error;
  }
  cliSocket = fd;
  return 0;
}

int cliLogin() {
  for (int round = 0; serverPid == 0; ++round) {
    if (round == 4 || !pauseUnlessInterrupted(1000)) return 1;
    (void)readServerPid();  // the loop looks at serverPid again
  }
  // Not judged: a failed connection, greeting or user name shows as a failed password
  // command, whose result is the login's.
  (void)cliConnect();
  (void)cliWaitPrompt();
  // The passwords go only to the server that was started: the process the pid file names
  // must descend from the wizard's start, and the socket that accepted the connection
  // must be one of its own. Anyone else who listens there gets nothing.
  std::string why;
  if (cliSocket >= 0 && !startedServerOwnsPeerOf(cliSocket, why)) {
    logWizardError("Not logging in to %s:%d, where process %d named by %s should listen: %s",
                   cliHost, cliPort & 0xffff, serverPid, osPathTable[currentOs].pidFile,
                   why.c_str());
    dropConnection();
    return 1;
  }
  (void)cliCommand("user admin");
  return cliCommand(osPathTable[currentOs].loginPassword);
}

int cliRemoveAllListeners(const char* command) {
  if (!sendCommand(command)) return 1;
  bool listed = false;
  bool first = true;
  bool inTable = false;
  std::vector<std::string> addresses;
  bool whole = readReply([&](const std::string& line, bool last) {
    // The first line is looked at for the prompt only.
    if (first) {
      first = false;
      return;
    }
    if (inTable) {
      // The table: one listener per line holding '|', its address the first word. The
      // first line without '|' ends it and is looked at for the prompt only.
      if (!contains(line, "|")) {
        inTable = false;
        return;
      }
      if (last) return;  // a prompt is no listener
      std::size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos) return;
      std::size_t end = line.find(' ', start);
      std::string word = line.substr(start, end == std::string::npos ? end : end - start);
      if (!word.empty() && word[0] != '|') addresses.push_back(word);
      return;
    }
    if (contains(line, "+OK:")) listed = true;
    if (contains(line, "-----")) inTable = true;
  });
  if (!whole) return 1;
  for (const std::string& address : addresses) {
    std::string remove = "remove listener address " + address;
    if (cliCommand(remove.c_str()) != 0) return 1;
  }
  if (cliCommand("commit") != 0) return 1;
  return listed ? 0 : 1;
}

std::optional<std::string> cliQueryFiltersFile(const char* command) {
  if (!sendCommand(command)) return std::nullopt;
  std::optional<std::string> value;
  bool looking = true;
  bool whole = readReply([&](const std::string& line, bool) {
    // Lines are looked at up to the first one holding '>', which is not; the rest of the
    // reply is still read, up to its prompt.
    if (!looking) return;
    if (line.find('>') != std::string::npos) {
      looking = false;
      return;
    }
    if (!contains(line, "smtpFiltersFile")) return;
    std::size_t open = line.find('"');
    if (open == std::string::npos) return;
    std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return;
    std::string path;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] != ' ') path += line[i];
    }
    if (path.empty()) return;  // an empty value names no file
    if (path[0] != '/') path = osPathTable[currentOs].baseDir + path;
    value = path;
  });
  if (!whole) return std::nullopt;
  return value;
}
