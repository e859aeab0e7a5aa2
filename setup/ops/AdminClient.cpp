#include "setup/ops/AdminClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "setup/ops/ServerControl.h"
#include "setup/ops/zuv_help.h"

int cliSocket = -1;
char cliHost[256] = {};
int cliPort = 0;
int cliConnectDelaySeconds = 2;

namespace {

// Longest command text the interface takes, without its CR LF.
constexpr std::size_t kMaxCommandChars = 998;

bool contains(const std::string& line, const char* part) {
  return line.find(part) != std::string::npos;
}

bool readByte(int socket, unsigned char& byte) {
  for (;;) {
    ssize_t got = ::read(socket, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

int failureCode() { return errno != 0 ? errno : EIO; }

}  // namespace

int cliSendLine(int socket, const char* text) {
  std::size_t length = std::strlen(text);
  // A command is one line: a line break inside the text would start another command.
  if (length > kMaxCommandChars || std::strpbrk(text, "\r\n") != nullptr) return EINVAL;
  std::string line(text, length);
  line += "\r\n";
  std::size_t done = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL: a server that has gone away must fail the command, not end the wizard.
    ssize_t wrote = ::send(socket, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      int error = failureCode();
      std::fill(line.begin(), line.end(), '\0');
      return error;
    }
    done += static_cast<std::size_t>(wrote);
  }
  std::fill(line.begin(), line.end(), '\0');
  return 0;
}

std::optional<std::string> cliReadLine(int socket) {
  std::string line;
  auto store = [&line](char c) {
    if (line.size() >= static_cast<std::size_t>(kCliMaxLine)) return false;
    line += c;
    return true;
  };
  unsigned char c = 0;
  if (!readByte(socket, c)) return std::nullopt;
  for (;;) {
    if (c == '\r') {
      if (!readByte(socket, c)) return std::nullopt;
      if (c == '\n') return line;
      continue;  // the lone CR is dropped; the byte after it is looked at afresh
    }
    if (c == '>') {
      if (!store('>') || !readByte(socket, c)) return std::nullopt;
      if (c == ' ') {
        if (!store(' ')) return std::nullopt;
        return line;  // the prompt line
      }
      continue;
    }
    if (!store(static_cast<char>(c)) || !readByte(socket, c)) return std::nullopt;
  }
}

int cliCommand(const char* text) {
  if (cliSendLine(cliSocket, text) != 0) return 1;
  bool positive = false;
  for (;;) {
    std::optional<std::string> line = cliReadLine(cliSocket);
    if (!line) return 1;
    if (contains(*line, "+OK:")) positive = true;
    if (contains(*line, "> ")) break;
  }
  return positive ? 0 : 1;
}

int cliWaitPrompt() {
  for (;;) {
    std::optional<std::string> line = cliReadLine(cliSocket);
    if (!line) return 1;
    if (contains(*line, "> ")) return 0;
  }
}

int cliConnect() {
  if (cliSocket >= 0) {
    ::close(cliSocket);
    cliSocket = -1;
  }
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
  for (int waited = 0; waited < cliConnectDelaySeconds; ++waited) ::sleep(1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    int error = failureCode();
    ::close(fd);
    return error;
  }
  cliSocket = fd;
  return 0;
}

int cliLogin() {
  for (int round = 0; serverPid == 0; ++round) {
    if (round == 4) return 1;
    ::sleep(1);
    readServerPid();
  }
  cliConnect();
  cliWaitPrompt();
  cliCommand("user admin");
  return cliCommand(osPathTable[currentOs].loginPassword);
}

int cliRemoveAllListeners(const char* command) {
  cliSendLine(cliSocket, command);
  std::optional<std::string> line = cliReadLine(cliSocket);
  if (!line) return 1;
  bool complete = contains(*line, "> ");
  bool listed = false;
  std::vector<std::string> addresses;
  while (!complete) {
    line = cliReadLine(cliSocket);
    if (!line) return 1;
    if (contains(*line, "> ")) complete = true;
    if (contains(*line, "+OK:")) listed = true;
    if (!contains(*line, "-----")) continue;
    // The table: one listener per line holding '|', its address the first word.
    for (;;) {
      line = cliReadLine(cliSocket);
      if (!line) return 1;
      if (!contains(*line, "|")) {
        if (contains(*line, "> ")) complete = true;
        break;
      }
      std::size_t start = line->find_first_not_of(' ');
      if (start == std::string::npos) continue;
      std::size_t end = line->find(' ', start);
      std::string word = line->substr(start, end == std::string::npos ? end : end - start);
      if (word.empty() || word[0] == '|') continue;
      addresses.push_back(word);
    }
  }
  for (const std::string& address : addresses) {
    std::string remove = "remove listener address " + address;
    if (cliCommand(remove.c_str()) != 0) return 1;
  }
  if (cliCommand("commit") != 0) return 1;
  return listed ? 0 : 1;
}

std::optional<std::string> cliQueryFiltersFile(const char* command) {
  cliSendLine(cliSocket, command);
  std::optional<std::string> value;
  for (;;) {
    std::optional<std::string> line = cliReadLine(cliSocket);
    if (!line) return std::nullopt;
    if (line->find('>') != std::string::npos) break;
    if (!contains(*line, "smtpFiltersFile")) continue;
    std::size_t open = line->find('"');
    if (open == std::string::npos) continue;
    std::size_t close = line->find('"', open + 1);
    if (close == std::string::npos) continue;
    std::string path;
    for (std::size_t i = open + 1; i < close; ++i) {
      if ((*line)[i] != ' ') path += (*line)[i];
    }
    if (path.empty()) continue;  // an empty value names no file
    if (path[0] != '/') path = osPathTable[currentOs].baseDir + path;
    value = path;
  }
  return value;
}
