// The mail server's request to the bridge: envelope lines and a VERI line naming the
// message file, each "CMND" + two separator characters + value + CR LF. parse()
// splits the received text into the values; nothing here touches a socket.
#pragma once

#include <string>
#include <vector>

class MilterRequest {
 public:
  enum Outcome { kPing, kVerify, kError };
  enum Command {
    kCmdPing = 0,
    kCmdVeri = 1,
    kCmdFrom = 2,
    kCmdRcpt = 3,
    kCmdEhlo = 4,
    kCmdCnip = 5,
    kCmdCnpo = 6,
    kCmdCnho = 7
  };

  // The request buffer: at most this many bytes, the last one kept for the NUL.
  static constexpr int kBufferSize = 12288;
  // Reading ends once more than this many bytes have arrived.
  static constexpr int kReadLimit = 12284;

  // 0 "PING", 1 "VERI", 2 "FROM", 3 "RCPT", 4 "EHLO", 5 "CNIP", 6 "CNPO", 7 "CNHO"
  // (the first four characters, any case), -1 anything else.
  static int getCommand(const char* line);

  // Parses `text`, `length` received bytes followed by a NUL. On kError,
  // errorText() is the answer for the mail server.
  [[nodiscard]] Outcome parse(const char* text, int length);
  const char* errorText() const { return error; }

  // The values. An envelope value longer than its room (sender, HELO name, host name:
  // 255 characters; recipients: 2047; client address: 47; port: 7) fails the parse with
  // its line's error answer; the path is kept cut to 255 characters, see pathTooLong.
  // No RCPT line leaves `recipients` empty; a RCPT line always gives at least one.
  std::string path;
  std::string sender;
  std::vector<std::string> recipients;
  std::string heloName;
  std::string clientAddress;
  std::string clientPort;
  std::string clientHostName;
  // The VERI value was longer than a path may be (and must not be used cut).
  bool pathTooLong = false;

 private:
  // Keeps `answer` as the error text; kError.
  Outcome fail(const char* answer);
  // Keeps the value of an envelope line (FROM, RCPT, EHLO, CNIP, CNPO, CNHO) as its field;
  // a RCPT value is split at its spaces.
  void storeEnvelopeValue(int command, std::string value);

  const char* error = "";
};
