// Both daemons under concurrent load: 64 clients at once, one worker serving queued
// requests in their order, and a termination signal while requests are in flight.
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "DkWorld.h"

namespace dktest {
namespace {

const std::string kSigned = "PASS: Append signature header to message completed.\r\n";
const std::string kVerified = "PASS: Signature verified correctly.\r\n";

// The answers of zuvdksd to a request that is still being served when the shut-down
// wait has run out: the stop removes the temporary files and refuses new ones, so the
// request finds its temporary refused, or removed before it could take the message's
// place. Either way the message stays as it was.
const std::string kRefused =
    "ERROR: Append signature header: Unable to open temporary message file\r\n";
const std::string kRemoved =
    "ERROR: Append signature header: Unable to rename temporary message file\r\n";

// One mail-server connection whose request is sent now (or later, with sendLine) and
// whose answer is read later.
class PendingRequest {
 public:
  explicit PendingRequest(int port) { fd = zuv::test::connectTo("127.0.0.1", port); }
  PendingRequest(int port, const std::string& line) : PendingRequest(port) { sendLine(line); }
  // Sends `line` whole in one transfer; false when it could not.
  bool sendLine(const std::string& line) {
    sent = fd >= 0 &&
           ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    return sent;
  }
  ~PendingRequest() {
    if (fd >= 0) ::close(fd);
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  bool wasSent() const { return sent; }
  // Everything the daemon sends until it closes, within `timeoutMs`.
  std::string answer(int timeoutMs = 20000) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd record{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&record, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[1024];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, n);
    }
    return text;
  }

 private:
  int fd = -1;
  bool sent = false;
};

// How many connections wait in the accept queue of the TCP socket listening on `port`
// (its receive queue in /proc/net/tcp); -1 when no such socket listens.
long acceptQueue(int port) {
  std::istringstream table(zuv::test::readFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    size_t colon = local.find(':');
    size_t split = queues.find(':');
    if (colon == std::string::npos || split == std::string::npos || state != "0A") continue;
    if (std::stol(local.substr(colon + 1), nullptr, 16) != port) continue;
    return std::stol(queues.substr(split + 1), nullptr, 16);
  }
  return -1;
}

// Sends `lines` from one thread each, all at once; the answers in the same order.
std::vector<std::string> concurrently(int port, const std::vector<std::string>& lines) {
  std::vector<std::string> answers(lines.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < lines.size(); ++i) {
    clients.emplace_back([&, i] { answers[i] = zuv::test::requestLine(port, lines[i], 30000); });
  }
  for (std::thread& client : clients) client.join();
  return answers;
}

TEST(Load, SixtyFourClientsAtOnceAreAllSignedAndVerified) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon signer(signerProgram(), dir.path(), signerSettings(world().key));
  Daemon verifier(verifierProgram(), dir.path(), "");
  ASSERT_TRUE(signer.started());
  ASSERT_TRUE(verifier.started());
  std::vector<std::string> paths, signs, verifies;
  for (int i = 0; i < 64; ++i) {
    paths.push_back(dir.file(numbered("m", i)));
    ASSERT_TRUE(zuv::test::writeFile(
        paths.back(),
        simpleMessage("example.com", "Message number " + std::to_string(i) + "\r\n")));
    signs.push_back("SIGN: " + paths.back() + "\r\n");
    verifies.push_back("VERI: " + paths.back() + "\r\n");
  }
  for (const std::string& answer : concurrently(signer.port(), signs)) EXPECT_EQ(answer, kSigned);
  for (int i = 0; i < 64; i += 16) EXPECT_EQ(mailDkimVerify(paths[i]), "pass") << paths[i];
  int unverified = 0;
  for (const std::string& answer : concurrently(verifier.port(), verifies)) {
    if (answer != kVerified) ++unverified;
  }
  EXPECT_EQ(unverified, 0) << verifier.log() << verifier.process().stderrText();
  for (int i = 0; i < 64; ++i) {
    EXPECT_NE(zuv::test::readFile(paths[i]).find("Message number " + std::to_string(i) + "\r\n"),
              std::string::npos);
  }
}

TEST(Load, OneWorkerServesQueuedRequestsInTheirOrder) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon signer(signerProgram(), dir.path(),
                signerSettings(world().key, "processingThreads 1\nrwTimeout 20000"));
  ASSERT_TRUE(signer.started());
  // A large first message keeps the one worker busy while the others queue up.
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "a line of the large first message\r\n";
  std::vector<std::string> paths;
  std::vector<std::unique_ptr<PendingRequest>> requests;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(dir.file(numbered("q", i)));
    ASSERT_TRUE(zuv::test::writeFile(paths.back(),
                                     simpleMessage("example.com", i == 0 ? big : "Queued.\r\n")));
    requests.emplace_back(new PendingRequest(signer.port(), "SIGN: " + paths.back() + "\r\n"));
    ASSERT_TRUE(requests.back()->wasSent());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& request : requests) EXPECT_EQ(request->answer(), kSigned);
  const std::string log = signer.log();
  size_t previous = 0;
  for (const std::string& path : paths) {
    size_t at = log.find("<" + path + "> Append signature header to message completed.");
    ASSERT_NE(at, std::string::npos) << path;
    EXPECT_GT(at, previous) << path << " was served out of order";
    previous = at;
  }
}

// A termination signal while requests are in flight: the daemon ends with status 0, every
// request it served had its answer delivered, and every message is either signed whole or
// as it was. A request that is not served gets no answer (it was still queued when the
// process ended) or, when a worker was still serving it after the shut-down wait of 2 s
// had run out, the answer that its temporary file was refused or removed; its message
// stays as it was.
TEST(Load, TerminationDuringLoadAnswersEveryRequestItServed) {
  ASSERT_EQ(world().error, "");
  zuv::test::TempDir dir;
  Daemon signer(signerProgram(), dir.path(),
                signerSettings(world().key, "processingThreads 2\nrwTimeout 20000"));
  ASSERT_TRUE(signer.started());
  std::string body;
  for (int i = 0; i < 8000; ++i) body += "some body text of a message under load\r\n";
  // The first message is short: its request is held back until the daemon is stopping,
  // so that one request is certainly in flight across the signal.
  std::vector<std::string> paths;
  std::vector<std::string> originals;
  for (int i = 0; i < 17; ++i) {
    paths.push_back(dir.file(numbered("t", i)));
    originals.push_back(simpleMessage("example.com", i == 0 ? "Held back.\r\n" : body));
    ASSERT_TRUE(zuv::test::writeFile(paths.back(), originals.back()));
  }
  std::vector<std::unique_ptr<PendingRequest>> requests;
  // Connected first, so that a worker waits for its line while the other serves the
  // queue (or, with both busy, it is the first one taken from the queue).
  requests.emplace_back(new PendingRequest(signer.port()));
  for (size_t i = 1; i < paths.size(); ++i) {
    requests.emplace_back(new PendingRequest(signer.port(), "SIGN: " + paths[i] + "\r\n"));
    ASSERT_TRUE(requests.back()->wasSent());
  }
  // Every connection is taken off the listening socket before the signal: one that is
  // still in its accept queue when the pool stops is never served.
  long waiting = -1;
  for (int i = 0; i < 2000 && waiting != 0; ++i) {
    waiting = acceptQueue(signer.port());
    if (waiting != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(waiting, 0);
  ASSERT_TRUE(signer.process().signal(SIGTERM));
  bool stopped = false;
  for (int i = 0; i < 2000 && !stopped; ++i) {
    stopped = signer.log().find("Please wait for zuvdksd to finish...") != std::string::npos;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stopped) << signer.log();
  ASSERT_TRUE(requests[0]->sendLine("SIGN: " + paths[0] + "\r\n"));
  std::vector<std::string> answers;
  for (auto& request : requests) answers.push_back(request->answer());
  EXPECT_EQ(signer.process().waitExit(10000), 0) << signer.process().stderrText();

  const std::string log = signer.log();
  const size_t stopping = log.find("Please wait for zuvdksd to finish...");
  ASSERT_NE(stopping, std::string::npos);
  EXPECT_NE(log.find("zuvdksd stopped.", stopping), std::string::npos);
  // The signal came while requests were in flight: some completed after it.
  EXPECT_NE(log.find("Append signature header to message completed.", stopping), std::string::npos);
  int served = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const bool signedInLog =
        log.find("<" + paths[i] + "> Append signature header to message completed.") !=
        std::string::npos;
    const std::string text = zuv::test::readFile(paths[i]);
    const std::string& original = originals[i];
    if (signedInLog) {
      ++served;
      EXPECT_EQ(answers[i], kSigned);
      EXPECT_EQ(text.rfind("DomainKey-Signature: ", 0), 0u);
      ASSERT_GE(text.size(), original.size());
      EXPECT_EQ(text.substr(text.size() - original.size()), original);
    } else {
      EXPECT_TRUE(answers[i] == "" || answers[i] == kRefused || answers[i] == kRemoved)
          << answers[i];
      EXPECT_EQ(text, original);
    }
  }
  EXPECT_GT(served, 0) << log;
}

}  // namespace
}  // namespace dktest
