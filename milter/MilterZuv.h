// One conversation with the external milter: builds the packets the bridge sends,
// decodes the milter's replies into state, action and modification codes, reads the
// message file header by header and in body pieces, and puts a replacement body in
// place. Owned by one request; returned texts stay owned by the object.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/ReplacementFile.h"
#include "milter/MilterPacket.h"

class LogClient;
class Socket;

class MilterZuv {
 public:
  // StateResponse: what the conversation does after a reply.
  enum State {
    kStateNone = 0,
    kStateFinal = 1,
    kStateContinue = 2,
    kStateRejected = 3,
    kStateProgress = 4
  };
  // ActionResponse: the verdict for the mail server.
  enum Action {
    kActionNone = 0,
    kActionPass = 1,
    kActionMatch = 2,
    kActionDiscard = 3,
    kActionTempError = 4
  };
  // ModificationResponse: which line a reply after the end of the body gives.
  enum Modification {
    kModNone = 0,
    kModAddRcpt = 1,
    kModRemRcpt = 2,
    kModAddHeader = 3,
    kModChgHeader = 4,
    kModRemHeader = 5
  };

  static constexpr int kBodyPiece = 8192;
  static constexpr int kHeaderWindow = 32767;
  static constexpr int kCopyStep = 2048;

  explicit MilterZuv(LogClient* log);
  // Closes the files still open (a failed close of the message is logged).
  ~MilterZuv();
  MilterZuv(const MilterZuv&) = delete;
  MilterZuv& operator=(const MilterZuv&) = delete;

  // The request's envelope buffers; the pointers are kept, the texts not copied.
  void setClient(const char* hostName, const char* address, const char* port, const char* helo);

  // Packet builders: fill `packet` (command, owned data, length). They cannot fail and
  // return 0.
  static int getOptionsPkg(MilterPacket& packet);
  int getConnectPackage(MilterPacket& packet);
  int getEhloPackage(MilterPacket& packet);
  int getFromPackage(MilterPacket& packet, const char* sender);
  int getRcptPackage(MilterPacket& packet, const char* recipient);
  int getEOHPackage(MilterPacket& packet);
  int getEOBPackage(MilterPacket& packet);

  // Decodes a reply before the end of the body; -1 for an empty packet and for a reply
  // code that is not a failure (no 4xx or 5xx), else 0.
  [[nodiscard]] int decodeActionResponse(MilterPacket& packet);
  // Decodes a reply after the end of the body; a modification is written into
  // `line` (capacity `size`, its NUL included), its fields percent-encoded and the LF of
  // a header value that no CR precedes made CR LF. -1 as for decodeActionResponse;
  // kLineTooLong (logged, `line` left empty) for a modification whose whole line does
  // not fit; else 0.
  static constexpr int kLineTooLong = -2;
  [[nodiscard]] int decodeModificationResponse(MilterPacket& packet, char* line, int size);

  int getStateResponse() const { return stateResponse; }
  int getActionResponse() const { return actionResponse; }
  int getModificationResponse() const { return modificationResponse; }
  int getCustomActionResponse() const { return customActionResponse; }
  // The texts, or null when none was set.
  const char* getActionMessage() const {
    return hasActionMessage ? actionMessage.c_str() : nullptr;
  }
  const char* getCustomActionMessage() const {
    return hasCustomMessage ? customActionMessage.c_str() : nullptr;
  }

  // Opens the message file for reading and keeps its path; the file itself is held until
  // this object ends, for replaceBody. 0, or -1 (logged).
  [[nodiscard]] int openMessage(const char* path);
  // Closes the message file's stream when open; -1 (logged) when the close fails.
  [[nodiscard]] int closeMessage();
  bool isHeadersSection() const { return headersSection; }
  bool isEOF() const { return eof; }
  long getBodyOffset() const { return bodyOffset; }

  // Builds the next header packet: 0, 1 at the end of the headers, -1 on an error.
  [[nodiscard]] int getNextHeader(MilterPacket& packet);
  // Builds the next body piece (borrowing the body buffer): 0, 1 when nothing is
  // left, -1 on a read error.
  [[nodiscard]] int getNextBodySection(MilterPacket& packet);
  // Appends `len` bytes of replacement body read from `milter`, all of them within
  // `timeoutMs` however they are cut (negative: no limit); `len` 0 makes an empty new
  // body. 0 or -1 (logged).
  [[nodiscard]] int changeBody(Socket* milter, int timeoutMs, unsigned long len);
  // Replaces the message file with its header section followed by the new body (after
  // an empty line when the headers ran to the end of the file). Only the file that
  // openMessage opened is replaced. 0 or -1; 0 at once without a body.
  [[nodiscard]] int replaceBody();
  // Drops the collected body, if any.
  void discardBody();
  // Whether a new body has been collected and is neither put in place nor dropped.
  bool hasNewBody() const { return tempBodyOpen; }
  // Why the last changeBody or replaceBody failed, when the message's files were the
  // cause: "message file changed since it was read" or the system's text for the error
  // (a full disk, ...). Empty when the milter connection failed, or nothing did.
  const std::string& getReplacementError() const { return replacementError; }
  // Why the last getNextHeader or getNextBodySection failed, as the text of an answer
  // after "ERROR: ": "Invalid message file (bare LF line ends)", ..., or "Could not read
  // message file (<the system's text>)". Empty while nothing failed.
  const std::string& getMessageFault() const { return messageFault; }

 private:
  void setActionMessage(const char* text);
  // A reply code's action and texts; false, changing nothing, when its code is not a
  // failure (4xx or 5xx).
  [[nodiscard]] bool decodeReplyCode(const MilterPacket& packet);
  // A verdict reply ('a', 'd', 'r', 't'): its action and text, and the final state; a
  // reject or temporary failure `beforeEnd` of the body refuses the step instead.
  // False, changing nothing, for any other command.
  [[nodiscard]] bool decodeVerdict(char command, bool beforeEnd);
  void closeTempBody();
  // Holds the folder of the new body's file just made, to remove the file there.
  void holdTempFolder();
  // Removes the new body's file (in the folder held, when one is).
  void removeTempBody();
  // Keeps the system's text for `error` as the replacement's failure.
  void noteFileFailure(int error);
  // Keeps and logs the system's text for `error` as a failed read of the message file.
  void noteReadFault(int error);
  // The steps of replaceBody, each false (the cause kept and logged) when it fails:
  // whether the path still names the file read; the header section copied into the
  // merge file (an empty line after it when it had none); the new body appended; the
  // merge file put in the message's place.
  [[nodiscard]] bool readFileStillNamed();
  [[nodiscard]] bool copyHeaderSection(ReplacementFile& merge, const std::string& mergePath);
  [[nodiscard]] bool appendNewBody(ReplacementFile& merge, const std::string& mergePath);
  [[nodiscard]] bool commitMerge(ReplacementFile& merge, const std::string& mergePath);
  // Keeps and logs a failed write of the merge file.
  void noteMergeWriteFailure(int error, const std::string& mergePath);
  // Keeps and logs that the path no longer names the message file read.
  void noteChanged();
  // The steps of getNextHeader. startHeaderWindow makes the header window and fills it
  // from the file's position; windowAtHeader gives the window's bytes from headerPosition
  // on, read afresh when those held cannot decide where the header ends; both false (the
  // cause kept and logged) on a read error. noteUnendedHeader keeps and logs why a header
  // has no line end. buildHeaderPacket makes `packet` of a header's text (name, value
  // without the blank after the colon); false, changing nothing but the fault, when the
  // text has no colon.
  [[nodiscard]] bool startHeaderWindow();
  [[nodiscard]] bool windowAtHeader(const char*& window, size_t& count);
  void noteUnendedHeader(const char* window, size_t count);
  [[nodiscard]] bool buildHeaderPacket(MilterPacket& packet, const char* text, size_t textLength);
  // Reads the header window afresh from headerPosition; false on a read error.
  [[nodiscard]] bool loadHeaderWindow();
  // Ends the header section with the body at `offset`; 1, or -1 when the file
  // position cannot be set.
  [[nodiscard]] int endHeaders(long offset, bool atEnd);

  bool headersSection = true;
  bool eof = false;
  long bodyOffset = 0;
  std::string path;
  std::string tempBodyPath;
  FILE* messageFile = nullptr;
  FILE* tempBodyFile = nullptr;
  const char* clientHostName = nullptr;
  const char* clientAddress = nullptr;
  const char* clientPort = nullptr;
  const char* heloName = nullptr;
  bool tempBodyOpen = false;
  int tempFolder = -1;       // the folder of tempBodyPath, held while the file exists
  std::string tempBodyName;  // its name in that folder
  std::pair<dev_t, ino_t> tempBodyId{};
  ReplacementFile::Identity readIdentity;  // the file openMessage opened, held to the end
  bool blankLineMissing = false;           // the headers ran to the end of the file
  std::unique_ptr<char[]> bodyBuffer;
  std::vector<char> headerWindow;
  long headerPosition = 0;      // file offset where the next header begins
  long windowStart = 0;         // file offset of headerWindow[0]
  size_t windowCount = 0;       // bytes of the file held in headerWindow
  bool windowComplete = false;  // the window reaches the end of the file
  LogClient* log;
  std::string actionMessage;
  bool hasActionMessage = false;
  int actionResponse = kActionNone;
  int modificationResponse = kModNone;
  std::string customActionMessage;
  bool hasCustomMessage = false;
  int customActionResponse = kActionNone;
  int stateResponse = kStateNone;
  std::string replacementError;
  std::string messageFault;
};
