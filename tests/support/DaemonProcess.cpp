/*
 * Helpers for tests that run daemons and talk to them: a child process whose output goes to files
 * in a private temporary folder, waits for its exit or its listening port, a bounded TCP request,
 * a free port, a temporary folder and work run under another user id.
 */
#include "support/DaemonProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zuv::test {
namespace {

// A steady clock is used so deadlines do not move with changes of the wall clock.
long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string makeTempDir() {
  char pattern[] = "/tmp/zuvtest.XXXXXX";
  char* made = mkdtemp(pattern);
  return made != nullptr ? std::string(made) : std::string();
}

void removeTree(const std::string& path) {
  // Only paths made by makeTempDir are removed, so an empty path from a failed mkdtemp never
  // reaches rm.
  if (path.empty() || path.rfind("/tmp/zuvtest.", 0) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    // "--" keeps a path from being read as an option of rm.
    execlp("rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}

}  // namespace

int connectTo(const char* host, int port, int timeoutMs) {
  // An IPv6 text (say ::ffff:127.0.0.1) is reached from an IPv6 socket.
  const bool ipv6 = std::strchr(host, ':') != nullptr;
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  if (ipv6) {
    sockaddr_in6& six = reinterpret_cast<sockaddr_in6&>(address);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host, &six.sin6_addr);
    addressLength = sizeof six;
  } else {
    sockaddr_in& four = reinterpret_cast<sockaddr_in&>(address);
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &four.sin_addr);
    addressLength = sizeof four;
  }
  int flags = fcntl(fd, F_GETFL, 0);
  // Non-blocking so the connect can be bounded by timeoutMs.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = connect(fd, reinterpret_cast<sockaddr*>(&address), addressLength);
  // The connect finishes in the background: once the socket is writable, SO_ERROR tells its
  // outcome; a timeout leaves result nonzero, so -1 is returned.
  if (result != 0 && errno == EINPROGRESS) {
    pollfd entry{fd, POLLOUT, 0};
    if (poll(&entry, 1, timeoutMs) == 1) {
      int error = 0;
      socklen_t length = sizeof(error);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      result = error == 0 ? 0 : -1;
    }
  }
  if (result != 0) {
    close(fd);
    return -1;
  }
  // The caller gets the socket back in blocking mode.
  fcntl(fd, F_SETFL, flags);
  return fd;
}

DaemonProcess::DaemonProcess() : child(-1), status(0), reaped(false) {
  workDir = makeTempDir();
  outPath = workDir + "/stdout";
  errPath = workDir + "/stderr";
}

DaemonProcess::~DaemonProcess() {
  // An unreaped child is killed and reaped so no daemon outlives the object.
  if (child > 0 && !reaped) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  removeTree(workDir);
}

bool DaemonProcess::start(const std::string& program, const std::vector<std::string>& args,
                          const Options& options) {
  // A second start is refused while the last child is still unreaped.
  if (child > 0 && !reaped) return false;
  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers stay valid because argvText is not changed after this.
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  // An entry of options.env replaces an inherited variable of the same name.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> replaced;
  // For example an entry "PATH=/x" drops the inherited PATH, and the entry is then appended.
  for (const std::string& entry : options.env) replaced.push_back(nameOf(entry));
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::find(replaced.begin(), replaced.end(), nameOf(*entry)) == replaced.end()) {
      envText.push_back(*entry);
    }
  }
  envText.insert(envText.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  // Pending stdio output is flushed so the child does not print it a second time.
  fflush(nullptr);
  pid_t made = fork();
  if (made < 0) return false;
  if (made == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit codes 126 (setup), 125 (beforeExec refused) and 127 (exec failed) tell the failures
    // apart in waitExit.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Start in a clean signal state whatever the test process has blocked.
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and an ignored SIGPIPE would survive the exec, so both are reset.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    if (options.beforeExec && !options.beforeExec()) _exit(125);
    // execve does not search PATH: program must be a path.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  child = made;
  reaped = false;
  status = 0;
  return true;
}

int DaemonProcess::run(const std::string& program, const std::vector<std::string>& args,
                       int timeoutMs) {
  if (!start(program, args)) return -1;
  return waitExit(timeoutMs);
}

bool DaemonProcess::running() {
  if (child <= 0 || reaped) return false;
  // Reaping here also stores the status waitExit reads later.
  pid_t done = waitpid(child, &status, WNOHANG);
  if (done == child) {
    reaped = true;
    return false;
  }
  return true;
}

bool DaemonProcess::waitForPort(int port, int timeoutMs, const char* host) {
  long long deadline = nowMs() + timeoutMs;
  while (nowMs() < deadline) {
    // A daemon that ended will never open the port, so waiting stops at once.
    if (!running()) return false;
    // Each try is bounded to 200 ms, with 20 ms between tries.
    int fd = connectTo(host, port, 200);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool DaemonProcess::signal(int sig) {
  if (child <= 0 || reaped) return false;
  return kill(child, sig) == 0;
}

int DaemonProcess::waitExit(int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  while (running()) {
    // On timeout the child is left running and -1 is returned.
    if (nowMs() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (child <= 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As shells do: a SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string DaemonProcess::stdoutText() const { return readFile(outPath); }

std::string DaemonProcess::stderrText() const { return readFile(errPath); }

std::string requestLine(int port, const std::string& bytes, int timeoutMs, const char* host) {
  // One deadline covers connecting, sending and reading.
  long long deadline = nowMs() + timeoutMs;
  int fd = connectTo(host, port, timeoutMs);
  if (fd < 0) return {};
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    long long left = deadline - nowMs();
    if (left <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    // Reading stops at the deadline, at the peer's close or on an error, and returns what arrived.
    if (poll(&entry, 1, static_cast<int>(left)) != 1) break;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = -1;
  socklen_t length = sizeof(address);
  // Binding to port 0 lets the kernel choose a free loopback port, read back with getsockname.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

TempDir::TempDir() : dirPath(makeTempDir()) {}

TempDir::~TempDir() { removeTree(dirPath); }

// Runs work in a forked child under uid and returns the text it sends back through a pipe, or
// "(child failed)".
std::string runAs(uid_t uid, const std::function<std::string()>& work) {
  int ends[2];
  if (pipe(ends) != 0) return "(child failed)";
  fflush(nullptr);
  pid_t made = fork();
  if (made == 0) {
    close(ends[0]);
    // With uid 0 the child keeps root and its ids unchanged; otherwise the group is set to the
    // same number as the user.
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
      _exit(2);
    }
    std::string text = work();
    size_t written = 0;
    while (written < text.size()) {
      ssize_t n = write(ends[1], text.data() + written, text.size() - written);
      if (n <= 0) _exit(3);
      written += static_cast<size_t>(n);
    }
    _exit(0);
  }
  // The parent closes its write end first, or the read below would never see end of file.
  close(ends[1]);
  if (made < 0) {
    close(ends[0]);
    return "(child failed)";
  }
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(made, &status, 0);
  // Exit codes 2 and 3 of the child, or a signal, all end up as "(child failed)".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(child failed)";
  return text;
}

}  // namespace zuv::test
