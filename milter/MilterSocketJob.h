// The worker job of zuvmilter: reads one request of the mail server, holds one
// conversation with the external milter and answers with modification lines and a
// final answer, every line but "PONG" percent-encoded. Created by MilterSocketPool.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "framework/PeerOwner.h"
#include "framework/SocketJob.h"
#include "milter/MilterRequest.h"

class InetSocket;
class LogClient;
class MilterProperties;
class MilterSocketPool;
class MilterZuv;
class Socket;
struct MilterPacket;

class MilterSocketJob : public SocketJob {
 public:
  // Line buffers of one request (modification and removal lines).
  static constexpr int kLineSize = 12288;
  // Capacities of the encoded answers.
  static constexpr int kErrorSize = 256;
  static constexpr int kResponseSize = 512;

  MilterSocketJob(LogClient* log, MilterProperties* properties, MilterSocketPool* pool);

  // Serves the one request of `client`.
  void execute(InetSocket* client) override;

  // 0 "PING", 1 "VERI", 2 "FROM", 3 "RCPT", 4 "EHLO", 5 "CNIP", 6 "CNPO", 7 "CNHO", -1.
  static int getCommand(const char* line);

  // Logs `text` as an error and sends it percent-encoded with CR LF; 0 or -1.
  [[nodiscard]] int sendError(InetSocket* client, const char* text);
  // Sends `line` unchanged with CR LF; 0 or -1.
  [[nodiscard]] int sendCommand(InetSocket* client, const char* line);
  // Sends the final answer for the conversation's action; 0 or -1.
  [[nodiscard]] int sendResponse(InetSocket* client, MilterZuv& zuv);

  // The results of recvPacket.
  static constexpr int kPacketRead = 0;     // a packet with its data
  static constexpr int kPacketEmpty = 1;    // no data: length 0 or 1
  static constexpr int kPacketBody = 2;     // a replace-body packet, its data still unread
  static constexpr int kPacketFailed = -1;  // an error or a time-out
  static constexpr int kPacketClosed = -2;  // the milter closed the connection

  // Reads one packet, all its parts within the time-out and the bound of the replies:
  // one of the results above (kPacketBody also for a replace-body packet without data,
  // an empty new body). On kPacketFailed and kPacketClosed the packet is empty.
  [[nodiscard]] int recvPacket(MilterPacket* packet, Socket* milter);
  // Writes one packet whole; 0 or -1.
  [[nodiscard]] int sendPacket(MilterPacket* packet, Socket* milter);
  // Option negotiation on a connected socket: 0 with the milter's protocol flags (and
  // the actions it asked for in milterActions()), or -1.
  [[nodiscard]] int connect(int& protocol, Socket& milter);
  // The actions of the last negotiation's reply: the modifications the milter may send.
  int milterActions() const { return actions; }

  // The replies to one packet, progress replies included, and all the replies after the
  // end of the body, come within this many times the time-out.
  static constexpr int kRepliesTimeouts = 10;

  void setTimeout(int ms) { timeoutMs = ms; }

 private:
  // How one of the job's whole transfers (readWhole, writeWhole) ended.
  enum class Transfer {
    kDone,      // every byte went
    kClosed,    // the peer closed the connection before the first byte of a read
    kTimedOut,  // the time-out passed, or the wait before a call did not succeed
    kFailed,    // an error, or a close part-way through a read
  };
  // The steps of a conversation, in order.
  enum Step { kConnect, kHelo, kMail, kRcpt, kHeader, kEoh, kBody, kEob };
  // What the conversation does after a reply: go on with the next step, read another
  // reply to the same step, or nothing more (the mail server has been answered).
  enum Flow { kGoOn, kReadNext, kAnswered };
  struct Conversation;

  // Reads the request until it ends with CR LF, the buffer is nearly full or the mail
  // server closes its side, into `text` (MilterRequest::kBufferSize bytes) with a NUL
  // behind: the bytes received, or -1 after logging a failed or timed-out read.
  [[nodiscard]] int receiveRequest(InetSocket* client, char* text);
  // Answers what needs no milter: a ping, a request that did not parse, one without
  // recipients or with a path that would be cut. True when the request has been
  // answered so.
  [[nodiscard]] bool answeredWithoutMilter(InetSocket* client, const MilterRequest& request,
                                           MilterRequest::Outcome outcome);
  // Connects `milter`, made here, to the milter that `config` names (a local socket
  // unless milterSocket is "none", else TCP) within the time-out; true on success.
  [[nodiscard]] bool connectMilter(MilterProperties& config, std::unique_ptr<Socket>& milter);
  // The conversation proper; answers the mail server in every outcome.
  void converse(InetSocket* client, Socket* milter, MilterRequest& request, int protocol);
  // Sends the packet of `step` and acts on the replies to it. True: the conversation
  // goes on; false: the mail server has been answered.
  [[nodiscard]] bool exchange(Conversation& talk, Step step);
  // Reads the next reply before the end of the body, dropping the data of a
  // replace-body packet. 0, or -1 after answering the protocol error.
  [[nodiscard]] int readReply(Conversation& talk);
  // Acts on the decoded reply to `step`: the removal line for a recipient refused for
  // good, the final answer when the milter decides (a temporary failure of a recipient
  // and a refused header included).
  [[nodiscard]] Flow answerReply(Conversation& talk, Step step);
  // The recipient, header and body steps, each packet exchanged in turn; false once the
  // mail server has been answered.
  [[nodiscard]] bool sendRecipients(Conversation& talk, const MilterRequest& request);
  // The header step reads the header section through; `send` false sends none of it.
  [[nodiscard]] bool sendHeaders(Conversation& talk, bool send);
  [[nodiscard]] bool sendBody(Conversation& talk);
  // After the end of the body: passes on modification lines, collects a replacement
  // body and answers the verdict; answers the mail server in every outcome.
  void answerAfterBody(Conversation& talk);
  // Closes the message file and answers the protocol error.
  void failConversation(Conversation& talk);
  // Closes the message file and answers why it could not be read: its fault when the
  // message file was the cause, else the protocol error.
  void failReading(Conversation& talk);
  // Drops a collected replacement body and answers why it failed: the replacement's
  // own cause when the message's files failed, else the protocol error.
  void abandonBody(Conversation& talk);
  // Writes `prefix` into `line` (kLineSize bytes) and `text` percent-encoded behind it;
  // logs `warning` when the text is cut.
  void prepareLine(char* line, std::string_view prefix, const char* text, const char* warning);
  // Writes `length` bytes and CR LF in one transfer, whole within the time-out; logs
  // a failure. 0 or -1.
  [[nodiscard]] int writeLine(InetSocket* client, const char* text, size_t length);
  // Reads exactly `length` bytes by `deadline` (none when `limited` is false).
  [[nodiscard]] Transfer readWhole(Socket* milter, char* buffer, size_t length, bool limited,
                                   std::chrono::steady_clock::time_point deadline);
  // Starts the bound of the replies to come (kRepliesTimeouts times the time-out).
  void boundReplies();
  // True when the bound of the replies has passed.
  bool repliesOverdue() const;
  // Whether the mail server still holds its end of `client` open: false once it has
  // closed it (a half-close after the request does not count) or reset it.
  bool mailServerConnected(InetSocket* client);
  // Takes the data of the replace-body packet just read off the connection, unused.
  [[nodiscard]] bool skipBody(Conversation& talk);
  // Whether the milter asked, at the negotiation, for the modification that the reply
  // `command` makes; one not asked for is logged (once per conversation).
  [[nodiscard]] bool negotiated(Conversation& talk, char command);
  // Writes exactly `length` bytes within the time-out (never kClosed).
  [[nodiscard]] Transfer writeWhole(Socket* socket, const char* data, size_t length);
  // The peer text for log lines: "a.b.c.d:port" for TCP, empty for a local socket.
  std::string peerText(Socket* milter);

  int timeoutMs;
  int actions = 0;
  // The bound of the replies to come, and the end of the packet being read.
  std::chrono::steady_clock::time_point repliesDeadline{};
  bool repliesBounded = false;
  std::chrono::steady_clock::time_point packetDeadline{};
  PeerOwner mailServer;  // this worker's lookups of the mail server's end
};
