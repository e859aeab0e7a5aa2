#include "milter/MilterSocketJob.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "framework/InetSocket.h"
#include "framework/InetSocketAddr.h"
#include "framework/LocalSocket.h"
#include "framework/LogClient.h"
#include "framework/PropertyTable.h"
#include "framework/Utils.h"
#include "milter/MilterConnection.h"
#include "milter/MilterPacket.h"
#include "milter/MilterProperties.h"
#include "milter/MilterRequest.h"
#include "milter/MilterSocketPool.h"
#include "milter/MilterZuv.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProtocolError = "ERROR: Error in milter communication protocol";
constexpr const char* kConnectError = "ERROR: Could not connect to Milter implementation";
constexpr const char* kOpenError = "ERROR: Could not open message file";
constexpr const char* kReplaceError = "ERROR: Could not replace message body";
constexpr const char* kNoRecipient = "ERROR: RCPT line missing";

// The protocol flag bit that skips each conversation step, in the order of the steps.
constexpr int kSkipBit[] = {0x01, 0x02, 0x04, 0x08, 0x20, 0x40, 0x10, 0};
// The line that tells the mail server to remove a recipient that the milter refused;
// the recipient follows, percent-encoded.
constexpr std::string_view kRemoveRecipient = "rem_rcpt=";
// The action bits of the negotiation that allow each modification reply.
struct ActionBit {
  char command;
  int bit;
  const char* what;
};
constexpr ActionBit kActionBits[] = {
    {'h', 0x01, "add a header"},       {'i', 0x01, "insert a header"},
    {'b', 0x02, "replace the body"},   {'+', 0x04, "add a recipient"},
    {'-', 0x08, "remove a recipient"}, {'m', 0x10, "change a header"},
};

// Milliseconds left before `deadline` (0 once it has passed); -1 means no limit.
int remainingMs(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  // Rounded up: a wait that ends is past the deadline, not a fraction of a millisecond short.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

MilterSocketJob::MilterSocketJob(LogClient* log, MilterProperties* properties,
                                 MilterSocketPool* pool)
    : SocketJob(log, properties, pool), timeoutMs(0) {}

int MilterSocketJob::getCommand(const char* line) { return MilterRequest::getCommand(line); }

std::string MilterSocketJob::peerText(Socket* milter) {
  InetSocket* inet = milter != nullptr ? milter->inetSocket() : nullptr;
  if (inet == nullptr) return std::string();
  InetSocketAddr address;
  if (inet->getRemoteAddress(address) != 0) return std::string();
  std::unique_ptr<char[]> text(address.toString());
  return text != nullptr ? text.get() : "";
}

MilterSocketJob::Transfer MilterSocketJob::readWhole(Socket* milter, char* buffer, size_t length,
                                                     bool limited, Clock::time_point deadline) {
  size_t got = 0;
  while (got < length) {
    if (limited && got > 0 && Clock::now() >= deadline) return Transfer::kTimedOut;
    size_t ask = std::min(length - got, MilterPacket::kLargestReceive);
    int n = milter->recv(buffer + got, static_cast<int>(ask), 0, remainingMs(limited, deadline));
    if (n == 0) return got == 0 ? Transfer::kClosed : Transfer::kFailed;
    if (n == Socket::kWaitFailed) return Transfer::kTimedOut;
    if (n < 0) return Transfer::kFailed;
    got += static_cast<size_t>(n);
  }
  return Transfer::kDone;
}

MilterSocketJob::Transfer MilterSocketJob::writeWhole(Socket* socket, const char* data,
                                                      size_t length) {
  bool limited = timeoutMs >= 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t sent = 0;
  while (sent < length) {
    if (limited && sent > 0 && Clock::now() >= deadline) return Transfer::kTimedOut;
    // After the wait, the send takes what there is room for and does not block for more.
    int flags = limited ? MSG_NOSIGNAL | MSG_DONTWAIT : MSG_NOSIGNAL;
    int n = socket->send(data + sent, static_cast<int>(length - sent), flags,
                         remainingMs(limited, deadline));
    if (n == Socket::kWaitFailed) return Transfer::kTimedOut;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && limited) {
      if (Clock::now() >= deadline) return Transfer::kTimedOut;
      continue;
    }
    if (n <= 0) return Transfer::kFailed;
    sent += static_cast<size_t>(n);
  }
  return Transfer::kDone;
}

namespace {

// A milter writes several small replies in a row after the end of the body
// (modifications, then the verdict); its Nagle algorithm holds each back until the one
// before is acknowledged, so the bridge acknowledges at once instead of delaying. The
// setting does not persist: it is renewed before every reply.
void acknowledgeAtOnce(Socket* socket) {
  InetSocket* inet = socket->inetSocket();
  if (inet == nullptr) return;
  int quickAck = 1;
  setsockopt(inet->getFd(), IPPROTO_TCP, TCP_QUICKACK, &quickAck, sizeof(quickAck));
}

// Every answer line leaves in one write of its own; with several lines (modifications,
// then the verdict) Nagle's algorithm would hold a line back until the mail server
// acknowledges the one before, which its delayed acknowledgement can stall.
void sendLinesAtOnce(InetSocket* client) {
  int noDelay = 1;
  setsockopt(client->getFd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
}

}  // namespace

void MilterSocketJob::boundReplies() {
  repliesBounded = timeoutMs >= 0;
  repliesDeadline = Clock::now() + std::chrono::milliseconds(timeoutMs) * kRepliesTimeouts;
}

bool MilterSocketJob::repliesOverdue() const {
  return repliesBounded && Clock::now() >= repliesDeadline;
}

int MilterSocketJob::recvPacket(MilterPacket* packet, Socket* milter) {
  packet->clear();
  // The packet comes whole within the time-out, however finely it is cut, and within
  // the bound of the replies.
  bool limited = timeoutMs >= 0;
  packetDeadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (repliesBounded) {
    limited = true;
    if (timeoutMs < 0 || repliesDeadline < packetDeadline) packetDeadline = repliesDeadline;
  }
  // A read that did not bring its part whole: the packet stays empty.
  auto fail = [&](Transfer transfer) {
    packet->clear();
    if (transfer == Transfer::kClosed) {
      log->logError("Connection closed by peer: %s", peerText(milter).c_str());
      return kPacketClosed;
    }
    log->logError("Error reading socket or socket timed out: %s", peerText(milter).c_str());
    return kPacketFailed;
  };
  char header[MilterPacket::kLengthSize];
  Transfer transfer = readWhole(milter, header, sizeof(header), limited, packetDeadline);
  if (transfer != Transfer::kDone) return fail(transfer);
  uint32_t length;
  memcpy(&length, header, sizeof(length));
  uint32_t hostLength = ntohl(length);
  if (hostLength == 0) return kPacketEmpty;
  if (hostLength > MilterPacket::kMaxLength) {
    log->logError("Reading socket requires >1M buffer: %s", peerText(milter).c_str());
    return kPacketFailed;
  }
  char command;
  transfer = readWhole(milter, &command, 1, limited, packetDeadline);
  if (transfer != Transfer::kDone) return fail(transfer);
  packet->length = length;
  packet->command = command;
  // A replace-body packet without data is a new body with nothing in it.
  if (command == 'b') return kPacketBody;
  if (hostLength == 1) return kPacketEmpty;
  packet->data = new char[hostLength - 1];
  transfer = readWhole(milter, packet->data, hostLength - 1, limited, packetDeadline);
  if (transfer != Transfer::kDone) return fail(transfer);
  return kPacketRead;
}

int MilterSocketJob::sendPacket(MilterPacket* packet, Socket* milter) {
  size_t dataLength = packet->dataLength();
  size_t wireLength = MilterPacket::kDataOffset + dataLength;
  std::unique_ptr<char[]> buffer(new char[wireLength]);
  memcpy(buffer.get(), &packet->length, MilterPacket::kLengthSize);
  buffer[MilterPacket::kCommandOffset] = packet->command;
  if (dataLength > 0 && packet->data != nullptr) {
    memcpy(buffer.get() + MilterPacket::kDataOffset, packet->data, dataLength);
  }
  if (writeWhole(milter, buffer.get(), wireLength) != Transfer::kDone) {
    log->logError("Error writing socket: %s", peerText(milter).c_str());
    return -1;
  }
  return 0;
}

int MilterSocketJob::connect(int& protocol, Socket& milter) {
  MilterPacket packet;
  MilterZuv::getOptionsPkg(packet);
  if (sendPacket(&packet, &milter) != 0) {
    log->logError("Error sending data on remote socket");
    return -1;
  }
  packet.clear();
  int result = recvPacket(&packet, &milter);
  if (result < 0 || packet.data == nullptr || packet.dataLength() < MilterPacket::kOptionsSize) {
    log->logError("Error receiveing data on remote socket");
    return -1;
  }
  uint32_t flags;
  memcpy(&flags, packet.data + MilterPacket::kOptionsProtocolOffset, sizeof(flags));
  protocol = static_cast<int>(ntohl(flags));
  uint32_t asked;
  memcpy(&asked, packet.data + MilterPacket::kOptionsActionsOffset, sizeof(asked));
  actions = static_cast<int>(ntohl(asked));
  return 0;
}

int MilterSocketJob::writeLine(InetSocket* client, const char* text, size_t length) {
  // The line and its CR LF go out together: two small writes would meet Nagle's
  // algorithm and the peer's delayed acknowledgement.
  std::unique_ptr<char[]> buffer(new char[length + 2]);
  memcpy(buffer.get(), text, length);
  buffer[length] = '\r';
  buffer[length + 1] = '\n';
  Transfer transfer = writeWhole(client, buffer.get(), length + 2);
  if (transfer == Transfer::kTimedOut) {
    log->logError("Timeout while writing socket");
    return -1;
  }
  if (transfer != Transfer::kDone) {
    log->logError("Error while writing socket (Connection was unexpectedly closed)");
    return -1;
  }
  return 0;
}

int MilterSocketJob::sendError(InetSocket* client, const char* text) {
  // The log's own level word says it is an error: the answer's word is not repeated.
  const char* reason = text;
  if (std::strncmp(reason, "ERROR: ", 7) == 0) reason += 7;
  log->logError("%s", reason);
  char encoded[kErrorSize];
  int size = sizeof(encoded);
  if (Utils::encodeLine(text, encoded, size) != 0) log->logWarning("Message exceedes buffer size");
  return writeLine(client, encoded, static_cast<size_t>(size));
}

int MilterSocketJob::sendCommand(InetSocket* client, const char* line) {
  return writeLine(client, line, strlen(line));
}

int MilterSocketJob::sendResponse(InetSocket* client, MilterZuv& zuv) {
  char formatted[kResponseSize];
  formatted[0] = '\0';
  const char* text = zuv.getActionMessage();
  const char* custom = zuv.getCustomActionMessage();
  switch (zuv.getActionResponse()) {
    case MilterZuv::kActionPass:
      snprintf(formatted, sizeof(formatted), "PASS: %s", text ? text : "");
      break;
    case MilterZuv::kActionMatch:
      if (zuv.getCustomActionResponse() == MilterZuv::kActionMatch && custom != nullptr)
        text = custom;
      snprintf(formatted, sizeof(formatted), "MATCH: %s", text ? text : "");
      break;
    case MilterZuv::kActionDiscard:
      snprintf(formatted, sizeof(formatted), "DISCARD: %s", text ? text : "");
      break;
    case MilterZuv::kActionTempError:
      if (zuv.getCustomActionResponse() == MilterZuv::kActionTempError && custom != nullptr)
        text = custom;
      snprintf(formatted, sizeof(formatted), "ERROR: <TemporaryError> %s", text ? text : "");
      break;
    default:
      // No verdict has been given: every final line carries one of the four words.
      return sendError(client, kProtocolError);
  }
  char encoded[kResponseSize];
  int size = sizeof(encoded);
  if (Utils::encodeLine(formatted, encoded, size) != 0)
    log->logWarning("Message exceedes buffer size");
  return writeLine(client, encoded, static_cast<size_t>(size));
}

int MilterSocketJob::receiveRequest(InetSocket* client, char* text) {
  int received = 0;
  for (;;) {
    int room = MilterRequest::kBufferSize - 1 - received;
    if (room <= 0) break;
    int n = client->recv(text + received, room, 0, timeoutMs);
    if (n == Socket::kWaitFailed) {
      log->logError("Timeout when reading socket");
      return -1;
    }
    if (n < 0) {
      log->logError("Error while reading socket");
      return -1;
    }
    if (n == 0) break;
    received += n;
    if (received >= 2 && text[received - 2] == '\r' && text[received - 1] == '\n') break;
    if (received > MilterRequest::kReadLimit) break;
  }
  text[received] = '\0';
  return received;
}

bool MilterSocketJob::answeredWithoutMilter(InetSocket* client, const MilterRequest& request,
                                            MilterRequest::Outcome outcome) {
  // The answers below end the request whether they are sent or not; writeLine logs a
  // failed write.
  if (outcome == MilterRequest::kPing) {
    (void)writeLine(client, "PONG", 4);
    return true;
  }
  if (outcome == MilterRequest::kError) {
    (void)sendError(client, request.errorText());
    return true;
  }
  // What no milter could serve is refused before one is contacted: a message without
  // recipients (a milter that takes them never answers it), a path that would be cut.
  if (request.recipients.empty()) {
    (void)sendError(client, kNoRecipient);
    return true;
  }
  if (request.pathTooLong) {
    log->logError("Message file path too long: %s...", request.path.c_str());
    (void)sendError(client, kOpenError);
    return true;
  }
  return false;
}

bool MilterSocketJob::connectMilter(MilterProperties& config, std::unique_ptr<Socket>& milter) {
  // A local socket unless milterSocket is "none", else TCP.
  const char* localPath = config.valueOf("milterSocket");
  if (localPath != nullptr && strcasecmp(localPath, "none") != 0) {
    LocalSocket* local = new LocalSocket();
    milter.reset(local);
    return local->connect(localPath, timeoutMs) == 0;
  }
  InetSocket* inet = new InetSocket();
  milter.reset(inet);
  unsigned port = PropertyTable::numberOf(config, "milterPort", PropertyTable::kPortRange);
  const char* ip = config.valueOf("milterIp");
  InetSocketAddr address(ip != nullptr ? ip : "", port == Utils::kInvalidNumber ? 0 : port);
  return inet->create(SOCK_STREAM) == 0 && inet->connect(address, timeoutMs) == 0;
}

void MilterSocketJob::execute(InetSocket* client) {
  MilterProperties* config = static_cast<MilterProperties*>(properties);
  sendLinesAtOnce(client);
  timeoutMs = config->timeoutMs();
  repliesBounded = false;

  std::unique_ptr<char[]> text(new char[MilterRequest::kBufferSize]);
  int received = receiveRequest(client, text.get());
  if (received < 0) return;
  MilterRequest request;
  MilterRequest::Outcome outcome = request.parse(text.get(), received);
  text.reset();
  if (answeredWithoutMilter(client, request, outcome)) return;

  std::unique_ptr<Socket> milter;
  bool connected = connectMilter(*config, milter);
  MilterConnection connection(milter.get());
  int protocol = 0;
  if (!connected || connect(protocol, connection) != 0) {
    (void)sendError(client, kConnectError);  // the request ends either way
    return;
  }
  converse(client, &connection, request, protocol);
}

// One conversation's state: the two connections, the milter codec, the packet in
// transit, the line that removes the recipient last sent when the milter refuses it, and
// after the body the modification line of the last reply.
struct MilterSocketJob::Conversation {
  Conversation(LogClient* log, InetSocket* client, Socket* milter)
      : client(client),
        milter(milter),
        zuv(log),
        line(new char[kLineSize]),
        removeRecipient(new char[kLineSize]) {
    line[0] = '\0';
    removeRecipient[0] = '\0';
  }

  InetSocket* client;
  Socket* milter;
  MilterZuv zuv;
  MilterPacket packet;
  std::unique_ptr<char[]> line;
  std::unique_ptr<char[]> removeRecipient;
  bool unaskedLogged = false;  // a modification not negotiated has been logged
};

// The closes and answers of a conversation that ends log their own failures, and the
// request ends whether they succeed or not, so their results are not examined.
void MilterSocketJob::failConversation(Conversation& talk) {
  (void)talk.zuv.closeMessage();
  (void)sendError(talk.client, kProtocolError);
}

void MilterSocketJob::failReading(Conversation& talk) {
  const std::string& fault = talk.zuv.getMessageFault();
  if (fault.empty()) {
    failConversation(talk);
    return;
  }
  (void)talk.zuv.closeMessage();
  (void)sendError(talk.client, ("ERROR: " + fault).c_str());
}

void MilterSocketJob::prepareLine(char* line, std::string_view prefix, const char* text,
                                  const char* warning) {
  memcpy(line, prefix.data(), prefix.size());
  int size = kLineSize - static_cast<int>(prefix.size());
  if (Utils::encodeLine(text, line + prefix.size(), size) != 0) log->logWarning("%s", warning);
}

int MilterSocketJob::readReply(Conversation& talk) {
  int result = recvPacket(&talk.packet, talk.milter);
  if (result == kPacketFailed) {
    failConversation(talk);
    return -1;
  }
  // A replace-body packet before the end of the body is not acted on.
  if (result == kPacketBody && !skipBody(talk)) {
    failConversation(talk);
    return -1;
  }
  return 0;
}

bool MilterSocketJob::skipBody(Conversation& talk) {
  // The data is taken off the connection so that the next reply is read as a packet.
  size_t length = talk.packet.dataLength();
  std::unique_ptr<char[]> skipped(new char[length > 0 ? length : 1]);
  if (readWhole(talk.milter, skipped.get(), length, repliesBounded || timeoutMs >= 0,
                packetDeadline) != Transfer::kDone) {
    log->logError("Error reading socket or socket timed out: %s", peerText(talk.milter).c_str());
    return false;
  }
  return true;
}

bool MilterSocketJob::negotiated(Conversation& talk, char command) {
  for (const ActionBit& action : kActionBits) {
    if (action.command != command || (actions & action.bit) != 0) continue;
    // The mail server's side of the protocol refuses what was not negotiated.
    if (!talk.unaskedLogged)
      log->logWarning("Milter asked to %s without having negotiated it: left out", action.what);
    talk.unaskedLogged = true;
    return false;
  }
  return true;
}

MilterSocketJob::Flow MilterSocketJob::answerReply(Conversation& talk, Step step) {
  switch (talk.zuv.getStateResponse()) {
    case MilterZuv::kStateFinal:
      (void)talk.zuv.closeMessage();              // logged; the answer does not depend on it
      (void)sendResponse(talk.client, talk.zuv);  // the request ends either way
      return kAnswered;
    case MilterZuv::kStateRejected:
      // A recipient refused for good is removed and the conversation goes on; a
      // temporary failure is one for the whole message, and a refusal of any other
      // step (a header too) ends the conversation with its verdict.
      if (step == kRcpt && talk.zuv.getActionResponse() == MilterZuv::kActionMatch) {
        if (sendCommand(talk.client, talk.removeRecipient.get()) != 0) {
          failConversation(talk);
          return kAnswered;
        }
        return kGoOn;
      }
      (void)talk.zuv.closeMessage();              // logged; the answer does not depend on it
      (void)sendResponse(talk.client, talk.zuv);  // the request ends either way
      return kAnswered;
    case MilterZuv::kStateProgress:
      return kReadNext;
    default:
      return kGoOn;
  }
}

bool MilterSocketJob::exchange(Conversation& talk, Step step) {
  if (sendPacket(&talk.packet, talk.milter) != 0) {
    failConversation(talk);
    return false;
  }
  // Progress replies hold the step no longer than the bound of the replies.
  boundReplies();
  for (;;) {
    if (readReply(talk) != 0) return false;
    if (talk.zuv.decodeActionResponse(talk.packet) == -1) {
      log->logError("Error decoding response from milter implementation");
      failConversation(talk);
      return false;
    }
    Flow flow = answerReply(talk, step);
    if (flow != kReadNext) return flow == kGoOn;
  }
}

bool MilterSocketJob::sendRecipients(Conversation& talk, const MilterRequest& request) {
  for (const std::string& recipient : request.recipients) {
    talk.zuv.getRcptPackage(talk.packet, recipient.c_str());
    prepareLine(talk.removeRecipient.get(), kRemoveRecipient, recipient.c_str(),
                "Recipient name exceedes buffer size");
    if (!exchange(talk, kRcpt)) return false;
  }
  return true;
}

bool MilterSocketJob::sendHeaders(Conversation& talk, bool send) {
  while (talk.zuv.isHeadersSection() && !talk.zuv.isEOF()) {
    int result = talk.zuv.getNextHeader(talk.packet);
    if (result == 1) break;
    if (result != 0) {
      failReading(talk);
      return false;
    }
    if (!send) continue;
    if (!exchange(talk, kHeader)) return false;
  }
  return true;
}

bool MilterSocketJob::sendBody(Conversation& talk) {
  while (!talk.zuv.isEOF()) {
    int result = talk.zuv.getNextBodySection(talk.packet);
    if (result == 1) break;
    if (result != 0) {
      failReading(talk);
      return false;
    }
    if (!exchange(talk, kBody)) return false;
  }
  return true;
}

void MilterSocketJob::abandonBody(Conversation& talk) {
  // Why the new body could not be had or put in place: the message's files, or else the
  // milter connection.
  std::string cause = talk.zuv.getReplacementError();
  talk.zuv.discardBody();
  if (cause.empty()) {
    (void)sendError(talk.client, kProtocolError);  // the request ends either way
    return;
  }
  std::string answer = std::string(kReplaceError) + " (" + cause + ")";
  (void)sendError(talk.client, answer.c_str());  // the request ends either way
}

bool MilterSocketJob::mailServerConnected(InetSocket* client) {
  // A reset connection; otherwise the kernel tells whether a process still holds the
  // mail server's end (a mail server that half-closed after its request still does).
  pollfd entry{client->getFd(), POLLIN | POLLRDHUP, 0};
  if (poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLHUP)) != 0) return false;
  if ((entry.revents & POLLRDHUP) == 0) return true;
  sockaddr_in peer{};
  sockaddr_in local{};
  socklen_t peerLength = sizeof(peer);
  socklen_t localLength = sizeof(local);
  if (getpeername(client->getFd(), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      getsockname(client->getFd(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
    return false;
  uid_t owner;
  if (mailServer.lookup(peer, local, owner) == 0) return true;
  // When the kernel cannot be asked, the answer is sent as if the mail server were there.
  return errno != ENOENT && errno != ESTALE;
}

void MilterSocketJob::answerAfterBody(Conversation& talk) {
  // The whole verdict, however many replies make it, within the bound of the replies.
  boundReplies();
  for (;;) {
    acknowledgeAtOnce(talk.milter);
    int result = recvPacket(&talk.packet, talk.milter);
    if (result == kPacketFailed) {
      if (repliesOverdue())
        log->logError("Milter gave no verdict within %d s of the end of the body",
                      timeoutMs / 1000 * kRepliesTimeouts);
      abandonBody(talk);
      return;
    }
    if (result == kPacketBody) {
      if (!negotiated(talk, 'b')) {
        if (!skipBody(talk)) {
          abandonBody(talk);
          return;
        }
        continue;
      }
      int left = remainingMs(timeoutMs >= 0 || repliesBounded, packetDeadline);
      if (talk.zuv.changeBody(talk.milter, left, talk.packet.dataLength()) != 0) {
        abandonBody(talk);
        return;
      }
      continue;
    }
    int decoded = talk.zuv.decodeModificationResponse(talk.packet, talk.line.get(), kLineSize);
    if (decoded == -1) log->logError("Error decoding response from milter implementation");
    if (decoded != 0) {
      // Undecodable, or a modification that no line holds whole: no verdict stands.
      abandonBody(talk);
      return;
    }
    switch (talk.zuv.getStateResponse()) {
      case MilterZuv::kStateContinue:
        if (talk.zuv.getModificationResponse() >= MilterZuv::kModAddRcpt &&
            talk.zuv.getModificationResponse() <= MilterZuv::kModRemHeader &&
            negotiated(talk, talk.packet.command)) {
          if (sendCommand(talk.client, talk.line.get()) != 0) {
            abandonBody(talk);
            return;
          }
        }
        break;
      case MilterZuv::kStateFinal:
        // A new body is put in place only for a message that goes on; a message refused,
        // dropped or to be tried again keeps the body it was judged with.
        if (talk.zuv.getActionResponse() != MilterZuv::kActionPass) {
          talk.zuv.discardBody();
        } else if (talk.zuv.hasNewBody() && !mailServerConnected(talk.client)) {
          // Nobody takes the answer: the next attempt must find the message as it was.
          log->logError("Mail server closed the connection before the verdict: new body "
                        "dropped");
          talk.zuv.discardBody();
          return;
        } else if (talk.zuv.replaceBody() != 0) {
          abandonBody(talk);
          return;
        }
        (void)sendResponse(talk.client, talk.zuv);  // the request ends either way
        return;
      default:
        break;
    }
  }
}

void MilterSocketJob::converse(InetSocket* client, Socket* milter, MilterRequest& request,
                               int protocol) {
  Conversation talk(log, client, milter);
  talk.zuv.setClient(request.clientHostName.c_str(), request.clientAddress.c_str(),
                     request.clientPort.c_str(), request.heloName.c_str());
  auto skipped = [protocol](Step step) { return (protocol & kSkipBit[step]) != 0; };

  if (!skipped(kConnect)) {
    talk.zuv.getConnectPackage(talk.packet);
    if (!exchange(talk, kConnect)) return;
  }
  if (!skipped(kHelo)) {
    talk.zuv.getEhloPackage(talk.packet);
    if (!exchange(talk, kHelo)) return;
  }
  if (!skipped(kMail)) {
    talk.zuv.getFromPackage(talk.packet, request.sender.c_str());
    if (!exchange(talk, kMail)) return;
  }
  if (!skipped(kRcpt) && !sendRecipients(talk, request)) return;
  // The message file is opened also when the header step is skipped.
  if (talk.zuv.openMessage(request.path.c_str()) != 0) {
    (void)sendError(client, kOpenError);  // the request ends either way
    return;
  }
  // Without the header step the header section is still read past, unsent: the body
  // alone is sent, and a new body replaces the body alone.
  if (!sendHeaders(talk, !skipped(kHeader))) return;
  if (!skipped(kEoh)) {
    talk.zuv.getEOHPackage(talk.packet);
    if (!exchange(talk, kEoh)) return;
  }
  if (!skipped(kBody) && !sendBody(talk)) return;
  talk.zuv.getEOBPackage(talk.packet);
  if (sendPacket(&talk.packet, milter) != 0) {
    failConversation(talk);
    return;
  }
  // A failed close is logged; the body replacement reads the file it holds, not the stream.
  (void)talk.zuv.closeMessage();
  // After the end of the body: modifications, replacement body pieces, the verdict.
  answerAfterBody(talk);
}
