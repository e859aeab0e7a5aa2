#include "milter/MilterZuv.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/LogClient.h"
#include "framework/MessageFile.h"
#include "framework/ReplacementFile.h"
#include "framework/Socket.h"
#include "framework/TemporaryFiles.h"
#include "framework/Utils.h"

namespace {

// Milter protocol version and the actions the bridge offers: add headers, change
// body, add and delete recipients, change headers, quarantine.
constexpr uint32_t kProtocolVersion = 2;
constexpr uint32_t kOfferedActions = 0x3F;
constexpr size_t kMaxHeloName = 255;
constexpr size_t kMaxClientAddress = 47;
// The prefixes of the recipient lines.
constexpr char kAddRecipient[] = "add_rcpt=";
constexpr char kRemoveRecipient[] = "rem_rcpt=";

// The milter's verdict replies, and the action and text that each gives.
struct Verdict {
  char command;
  MilterZuv::Action action;
  const char* message;
  bool refusesStep;  // before the end of the body it refuses only the step
};
constexpr Verdict kVerdicts[] = {
    {'a', MilterZuv::kActionPass, "Continue delivery", false},
    {'d', MilterZuv::kActionDiscard, "Discard message", false},
    {'r', MilterZuv::kActionMatch, "Reject message", true},
    {'t', MilterZuv::kActionTempError, "Temporary failure", true},
};

// Fills `packet` with `command` and a new copy of `bytes` data bytes.
void fillPacket(MilterPacket& packet, char command, const char* bytes, size_t count) {
  packet.clear();
  packet.command = command;
  if (count > 0) {
    packet.data = new char[count];
    memcpy(packet.data, bytes, count);
  }
  packet.setDataLength(static_cast<uint32_t>(count));
}

// The text field that starts at `offset` of the packet's data: up to its NUL or the
// end of the data; empty when the data does not reach `offset`.
std::string fieldAt(const MilterPacket& packet, size_t offset) {
  size_t size = packet.dataLength();
  if (packet.data == nullptr || offset >= size) return std::string();
  const char* start = packet.data + offset;
  const void* nul = memchr(start, '\0', size - offset);
  size_t length = nul ? static_cast<const char*>(nul) - start : size - offset;
  return std::string(start, length);
}

// The system's text for `error`, for an answer.
std::string errorText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof(buffer));
}

constexpr const char* kBareLineFeeds = "Invalid message file (bare LF line ends)";

}  // namespace

MilterZuv::MilterZuv(LogClient* logClient) : log(logClient) {}

MilterZuv::~MilterZuv() {
  (void)closeMessage();  // a failed close is logged; nothing is left to do about it
  if (tempBodyFile != nullptr) {
    fclose(tempBodyFile);
    tempBodyFile = nullptr;
  }
  // A collected body that was never put in place is not left behind.
  if (tempBodyOpen) removeTempBody();
}

void MilterZuv::setClient(const char* hostName, const char* address, const char* port,
                          const char* helo) {
  clientHostName = hostName;
  clientAddress = address;
  clientPort = port;
  heloName = helo;
}

int MilterZuv::getOptionsPkg(MilterPacket& packet) {
  uint32_t words[3] = {htonl(kProtocolVersion), htonl(kOfferedActions), htonl(0)};
  fillPacket(packet, 'O', reinterpret_cast<const char*>(words), sizeof(words));
  return 0;
}

int MilterZuv::getConnectPackage(MilterPacket& packet) {
  // The port text as a decimal number modulo 65536; 0 (also no number) means 25.
  unsigned long port = 0;
  if (clientPort != nullptr) port = strtoul(clientPort, nullptr, 10) % 65536;
  if (port == 0) port = 25;
  std::string address = clientAddress != nullptr ? clientAddress : "";
  if (address.size() > kMaxClientAddress) address.resize(kMaxClientAddress);
  if (address.empty()) address = "127.0.0.1";

  std::string data;
  data.push_back('\0');  // host name: always empty
  data.push_back('4');
  uint16_t netPort = htons(static_cast<uint16_t>(port));
  data.append(reinterpret_cast<const char*>(&netPort), sizeof(netPort));
  data.append(address);
  data.push_back('\0');
  fillPacket(packet, 'C', data.data(), data.size());
  return 0;
}

int MilterZuv::getEhloPackage(MilterPacket& packet) {
  std::string name = heloName != nullptr ? heloName : "";
  if (name.size() > kMaxHeloName) name.resize(kMaxHeloName);
  fillPacket(packet, 'H', name.c_str(), name.size() + 1);
  return 0;
}

int MilterZuv::getFromPackage(MilterPacket& packet, const char* sender) {
  std::string text = std::string("<") + (sender ? sender : "") + ">";
  fillPacket(packet, 'M', text.c_str(), text.size() + 1);
  return 0;
}

int MilterZuv::getRcptPackage(MilterPacket& packet, const char* recipient) {
  std::string text = std::string("<") + (recipient ? recipient : "") + ">";
  fillPacket(packet, 'R', text.c_str(), text.size() + 1);
  return 0;
}

int MilterZuv::getEOHPackage(MilterPacket& packet) {
  fillPacket(packet, 'N', nullptr, 0);
  return 0;
}

int MilterZuv::getEOBPackage(MilterPacket& packet) {
  fillPacket(packet, 'E', nullptr, 0);
  return 0;
}

void MilterZuv::setActionMessage(const char* text) {
  actionMessage = text;
  hasActionMessage = true;
}

bool MilterZuv::decodeReplyCode(const MilterPacket& packet) {
  std::string text = fieldAt(packet, 0);
  // Only a failure (4xx, 5xx) is a verdict: a milter has no reply code that accepts.
  if (text.empty() || (text[0] != '4' && text[0] != '5')) return false;
  if (text[0] == '4') {
    customActionResponse = kActionTempError;
    actionResponse = kActionTempError;
  } else {
    customActionResponse = kActionMatch;
    actionResponse = kActionMatch;
  }
  // The text after the three-digit code and its separator.
  customActionMessage = text.size() > 4 ? text.substr(4) : std::string();
  hasCustomMessage = true;
  return true;
}

bool MilterZuv::decodeVerdict(char command, bool beforeEnd) {
  for (const Verdict& verdict : kVerdicts) {
    if (verdict.command != command) continue;
    actionResponse = verdict.action;
    stateResponse = beforeEnd && verdict.refusesStep ? kStateRejected : kStateFinal;
    setActionMessage(verdict.message);
    return true;
  }
  return false;
}

int MilterZuv::decodeActionResponse(MilterPacket& packet) {
  if (packet.length == 0) return -1;
  // A reply that is not decoded below must not act again on what an earlier reply
  // left: it reads as "go on".
  stateResponse = kStateNone;
  if (decodeVerdict(packet.command, true)) return 0;
  switch (packet.command) {
    case 'c':
      stateResponse = kStateContinue;
      break;
    case 'p':
      stateResponse = kStateProgress;
      break;
    case 'y':
      if (!decodeReplyCode(packet)) return -1;
      stateResponse = kStateRejected;
      break;
    default:
      break;
  }
  return 0;
}

namespace {

// A header value as the mail server takes it, folded with CR LF: libmilter milters
// (opendkim's signature, say) fold with LF alone, so each LF that no CR precedes
// becomes CR LF.
std::string foldedWithCrLf(const std::string& value) {
  std::string out;
  out.reserve(value.size() + value.size() / 32);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\n' && (i == 0 || value[i - 1] != '\r')) out.push_back('\r');
    out.push_back(value[i]);
  }
  return out;
}

// One modification line written into the caller's buffer: fixed words and
// percent-encoded fields, all within the buffer's capacity (its NUL included).
class LineWriter {
 public:
  LineWriter(char* line, int size) : line(line), size(size) {}
  // Appends `text` as it is; false, and the line is void, when it does not fit.
  bool word(std::string_view text) {
    if (!fits || used + static_cast<int>(text.size()) >= size) return fits = false;
    memcpy(line + used, text.data(), text.size());
    used += static_cast<int>(text.size());
    line[used] = '\0';
    return true;
  }
  // Appends `text` percent-encoded; false as for word.
  bool field(const std::string& text) {
    if (!fits) return false;
    int room = size - used;
    if (room <= 0 || Utils::encodeLine(text.c_str(), line + used, room) != 0) return fits = false;
    used += room;
    return true;
  }
  bool complete() const { return fits; }

 private:
  char* line;
  int size;
  int used = 0;
  bool fits = true;
};

}  // namespace

int MilterZuv::decodeModificationResponse(MilterPacket& packet, char* line, int size) {
  if (packet.length == 0) return -1;
  // A reply that is not decoded below sends nothing: no state, no modification.
  stateResponse = kStateNone;
  modificationResponse = kModNone;
  if (line != nullptr && size > 0) line[0] = '\0';
  if (line == nullptr) size = 0;
  // Continue gives the same verdict as accept.
  if (decodeVerdict(packet.command == 'c' ? 'a' : packet.command, false)) return 0;
  LineWriter out(line, size);
  const char* tooLong = nullptr;  // the warning of a line that does not fit
  switch (packet.command) {
    case '+':
    case '-': {
      std::string recipient = fieldAt(packet, 0);
      if (packet.command == '-')
        recipient = recipient.size() >= 2 ? recipient.substr(1, recipient.size() - 2) : "";
      out.word(packet.command == '+' ? kAddRecipient : kRemoveRecipient);
      if (!out.field(recipient)) tooLong = "Recipient name exceedes buffer size";
      stateResponse = kStateContinue;
      modificationResponse = packet.command == '+' ? kModAddRcpt : kModRemRcpt;
      break;
    }
    case 'h':
    case 'i': {
      // An inserted header ('i': its position first) is added like any other: the mail
      // server's line has no place for the position.
      size_t start = packet.command == 'i' ? 4 : 0;
      std::string headerName = fieldAt(packet, start);
      std::string headerValue = fieldAt(packet, start + headerName.size() + 1);
      if (!out.word("add_header ") || !out.field(headerName))
        tooLong = "Header name exceedes buffer size";
      else if (!out.word(" ") || !out.field(foldedWithCrLf(headerValue)))
        tooLong = "Header value exceedes buffer size";
      stateResponse = kStateContinue;
      modificationResponse = kModAddHeader;
      break;
    }
    case 'm': {
      unsigned long index = 0;
      if (packet.dataLength() >= 4) {
        uint32_t raw;
        memcpy(&raw, packet.data, sizeof(raw));
        index = ntohl(raw);
      }
      std::string headerName = fieldAt(packet, 4);
      std::string headerValue = fieldAt(packet, 4 + headerName.size() + 1);
      bool remove = headerValue.empty();
      if (!out.word(remove ? "rem_header " : "chg_header ") || !out.field(headerName))
        tooLong = "Header name exceedes buffer size";
      else if (!remove && (!out.word(" ") || !out.field(foldedWithCrLf(headerValue))))
        tooLong = "Header value exceedes buffer size";
      else if (!out.word(" " + std::to_string(index)))
        tooLong = "Header value exceedes buffer size";
      modificationResponse = remove ? kModRemHeader : kModChgHeader;
      stateResponse = kStateContinue;
      break;
    }
    case 'y':
      if (!decodeReplyCode(packet)) return -1;
      stateResponse = kStateFinal;
      break;
    case 'p':
      stateResponse = kStateProgress;
      break;
    case 'q':
      stateResponse = kStateContinue;
      break;
    default:
      break;
  }
  if (tooLong != nullptr) {
    // A cut line would change the message otherwise than the milter asked: none is sent.
    log->logError("%s: the line holds at most %d bytes", tooLong, size - 1);
    if (size > 0) line[0] = '\0';
    return kLineTooLong;
  }
  return 0;
}

int MilterZuv::openMessage(const char* messagePath) {
  path = messagePath != nullptr ? messagePath : "";
  // Only a regular file, never through a link, read no further than it was long; its
  // identity is held so that a new body is put only in front of this file's header section.
  messageFile = MessageFile::open(path.c_str(), &readIdentity);
  if (messageFile == nullptr) {
    log->logError("Could not open message file: %s", path.c_str());
    return -1;
  }
  return 0;
}

int MilterZuv::closeMessage() {
  if (messageFile == nullptr) return 0;
  int result = fclose(messageFile);
  messageFile = nullptr;
  if (result != 0) {
    log->logError("Could not close message file: %s", path.c_str());
    return -1;
  }
  return 0;
}

namespace {

// Where the header that begins `window` ends: the index of the CR of the first CR LF
// that is not followed by a blank (a folded line), or -1. With `complete` false the
// byte after the CR LF must lie in the window too, or the end is not yet known.
long headerEnd(const char* window, size_t count, bool complete) {
  for (size_t i = 1; i < count; ++i) {
    if (window[i] != '\n' || window[i - 1] != '\r') continue;
    if (i + 1 < count) {
      if (window[i + 1] == ' ' || window[i + 1] == '\t') continue;
      return static_cast<long>(i - 1);
    }
    return complete ? static_cast<long>(i - 1) : -1;
  }
  return -1;
}

}  // namespace

bool MilterZuv::loadHeaderWindow() {
  if (fseek(messageFile, headerPosition, SEEK_SET) != 0) return false;
  size_t count = fread(headerWindow.data(), 1, kHeaderWindow, messageFile);
  if (ferror(messageFile)) return false;
  windowStart = headerPosition;
  windowCount = count;
  windowComplete = count < static_cast<size_t>(kHeaderWindow);
  return true;
}

void MilterZuv::noteReadFault(int error) {
  messageFault = "Could not read message file (" + errorText(error) + ")";
  log->logError("Error reading file: %s", path.c_str());
}

int MilterZuv::endHeaders(long offset, bool atEnd) {
  headersSection = false;
  if (atEnd) eof = true;
  // The file ended without the empty line after its headers.
  blankLineMissing = atEnd;
  bodyOffset = offset;
  // The body pieces are read from the file's position.
  if (fseek(messageFile, bodyOffset, SEEK_SET) != 0) {
    noteReadFault(errno);
    return -1;
  }
  return 1;
}

bool MilterZuv::startHeaderWindow() {
  headerWindow.resize(kHeaderWindow);
  headerPosition = ftell(messageFile);
  windowStart = headerPosition;
  windowCount = 0;
  windowComplete = false;
  if (headerPosition < 0 || !loadHeaderWindow()) {
    noteReadFault(errno);
    return false;
  }
  return true;
}

bool MilterZuv::windowAtHeader(const char*& window, size_t& count) {
  // The window holds what the file has from the header's start on (at most 32767
  // bytes). What an earlier read brought serves as long as it decides the header;
  // otherwise the window is read afresh from the header's start.
  window = headerWindow.data() + (headerPosition - windowStart);
  count = windowCount - static_cast<size_t>(headerPosition - windowStart);
  bool decided = windowComplete || (count >= 1 && window[0] == '\n') ||
                 (count >= 2 && window[0] == '\r' && window[1] == '\n') ||
                 headerEnd(window, count, false) >= 0;
  if (decided) return true;
  if (!loadHeaderWindow()) {
    noteReadFault(errno);
    return false;
  }
  window = headerWindow.data();
  count = windowCount;
  return true;
}

void MilterZuv::noteUnendedHeader(const char* window, size_t count) {
  log->logError("Invalid header in file: %s", path.c_str());
  // A file written with LF line ends has no CR LF to end its first header.
  if (memchr(window, '\n', count) != nullptr)
    messageFault = kBareLineFeeds;
  else if (count >= static_cast<size_t>(kHeaderWindow))
    messageFault = "Invalid message file (header longer than 32767 bytes)";
  else
    messageFault = "Invalid message file (header without line end)";
}

bool MilterZuv::buildHeaderPacket(MilterPacket& packet, const char* text, size_t textLength) {
  const char* colon = static_cast<const char*>(memchr(text, ':', textLength));
  if (colon == nullptr) {
    log->logError("Invalid header: %s", std::string(text, textLength).c_str());
    messageFault = "Invalid message file (header without colon)";
    return false;
  }
  size_t nameLength = colon - text;
  const char* value = colon + 1;
  if (value < text + textLength && *value == ' ') ++value;
  size_t valueLength = text + textLength - value;

  packet.clear();
  packet.command = 'L';
  size_t dataLength = nameLength + valueLength + 2;
  packet.data = new char[dataLength];
  memcpy(packet.data, text, nameLength);
  packet.data[nameLength] = '\0';
  memcpy(packet.data + nameLength + 1, value, valueLength);
  packet.data[dataLength - 1] = '\0';
  packet.setDataLength(static_cast<uint32_t>(dataLength));
  return true;
}

int MilterZuv::getNextHeader(MilterPacket& packet) {
  if (messageFile == nullptr) return -1;
  if (headerWindow.empty() && !startHeaderWindow()) return -1;
  for (;;) {
    const char* window = nullptr;
    size_t count = 0;
    if (!windowAtHeader(window, count)) return -1;
    if (count == 0) return endHeaders(headerPosition, true);
    if (window[0] == '\n') {
      log->logError("Invalid header in file (NOCRLF): %s", path.c_str());
      messageFault = kBareLineFeeds;
      return -1;
    }
    if (count >= 2 && window[0] == '\r' && window[1] == '\n') {
      return endHeaders(headerPosition + 2, false);
    }
    long end = headerEnd(window, count, true);
    if (end < 0) {
      noteUnendedHeader(window, count);
      return -1;
    }
    long next = headerPosition + end + 2;
    // The header text is a string: a NUL byte ends it early. A line that begins with
    // one has no text to send; it stays in the header section, and the headers after
    // it are read on.
    size_t textLength = strnlen(window, static_cast<size_t>(end));
    if (textLength == 0) {
      headerPosition = next;
      continue;
    }
    if (!buildHeaderPacket(packet, window, textLength)) return -1;
    headerPosition = next;
    return 0;
  }
}

int MilterZuv::getNextBodySection(MilterPacket& packet) {
  if (messageFile == nullptr) return -1;
  if (!bodyBuffer) bodyBuffer.reset(new char[kBodyPiece]);
  size_t count = fread(bodyBuffer.get(), 1, kBodyPiece, messageFile);
  if (ferror(messageFile)) {
    noteReadFault(errno);
    return -1;
  }
  if (feof(messageFile)) eof = true;
  if (count == 0) {
    eof = true;
    return 1;
  }
  packet.clear();
  packet.command = 'B';
  packet.data = bodyBuffer.get();
  packet.borrowed = true;
  packet.setDataLength(static_cast<uint32_t>(count));
  return 0;
}

void MilterZuv::holdTempFolder() {
  // The folder that holds the new file, whatever its path names later.
  size_t slash = tempBodyPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : tempBodyPath.substr(0, slash + 1);
  tempBodyName = slash == std::string::npos ? tempBodyPath : tempBodyPath.substr(slash + 1);
  tempFolder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat made;
  struct stat named;
  bool same = tempFolder >= 0 && fstat(fileno(tempBodyFile), &made) == 0 &&
              fstatat(tempFolder, tempBodyName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              made.st_dev == named.st_dev && made.st_ino == named.st_ino;
  if (same) {
    tempBodyId = {made.st_dev, made.st_ino};
    return;
  }
  // The folder was renamed as the file was made: the path stays the only name known.
  if (tempFolder >= 0) ::close(tempFolder);
  tempFolder = -1;
}

void MilterZuv::removeTempBody() {
  if (tempFolder < 0) {
    TemporaryFiles::remove(tempBodyPath);
    return;
  }
  // In the folder where it was made, also after that folder has been renamed; only
  // the file made there, not one put under its name since.
  TemporaryFiles::forget(tempBodyPath);
  struct stat named;
  if (fstatat(tempFolder, tempBodyName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == tempBodyId.first && named.st_ino == tempBodyId.second)
    unlinkat(tempFolder, tempBodyName.c_str(), 0);
  ::close(tempFolder);
  tempFolder = -1;
}

void MilterZuv::closeTempBody() {
  if (tempBodyFile != nullptr) {
    fclose(tempBodyFile);
    tempBodyFile = nullptr;
  }
}

namespace {

constexpr const char* kChangedSinceRead = "message file changed since it was read";

}  // namespace

void MilterZuv::noteFileFailure(int error) { replacementError = errorText(error); }

void MilterZuv::noteChanged() {
  replacementError = kChangedSinceRead;
  log->logError("Message file changed since it was read: %s", path.c_str());
}

int MilterZuv::changeBody(Socket* milter, int timeoutMs, unsigned long len) {
  replacementError.clear();
  if (!tempBodyOpen) {
    tempBodyPath = path + ".mtemp";
    tempBodyFile = TemporaryFiles::create(tempBodyPath, "w+");
    if (tempBodyFile == nullptr) {
      noteFileFailure(errno);
      log->logError("Could not open temporary message file: %s", tempBodyPath.c_str());
      return -1;
    }
    tempBodyOpen = true;
    holdTempFolder();
  }
  if (tempBodyFile == nullptr) return -1;
  // The data arrives within the time-out as a whole, however finely the milter cuts it.
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char piece[kCopyStep];
  unsigned long missing = len;
  while (missing > 0) {
    int ask = static_cast<int>(std::min<unsigned long>(sizeof(piece), missing));
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int got = milter->recv(piece, ask, 0, wait);
    if (got <= 0) {
      log->logError("Error reading socket");
      closeTempBody();
      return -1;
    }
    if (fwrite(piece, 1, got, tempBodyFile) != static_cast<size_t>(got)) {
      noteFileFailure(errno);
      log->logError("Error writing to message file: %s", path.c_str());
      closeTempBody();
      return -1;
    }
    missing -= got;
  }
  return 0;
}

void MilterZuv::discardBody() {
  replacementError.clear();
  if (!tempBodyOpen) return;
  closeTempBody();
  removeTempBody();
  tempBodyOpen = false;
}

bool MilterZuv::readFileStillNamed() {
  // The header section comes from the file that was read (still held, whatever the path
  // names by now), and only that file is replaced: another file put under the path since
  // then is left alone.
  ReplacementFile::Result found = readIdentity.check(path);
  if (found.isDone()) return true;
  if (found.kind == ReplacementFile::Result::kChanged) {
    noteChanged();
  } else {
    noteFileFailure(found.error);
    log->logError("Could not open message file: %s", path.c_str());
  }
  return false;
}

void MilterZuv::noteMergeWriteFailure(int error, const std::string& mergePath) {
  noteFileFailure(error);
  log->logError("Error writing to temporary message file: %s", mergePath.c_str());
}

bool MilterZuv::copyHeaderSection(ReplacementFile& merge, const std::string& mergePath) {
  ReplacementFile::Result copied = merge.copy(readIdentity, bodyOffset, kCopyStep);
  if (copied.kind == ReplacementFile::Result::kFailed) {
    noteMergeWriteFailure(copied.error, mergePath);
    return false;
  }
  if (!copied.isDone()) {
    // The file read could not be read, or holds less than it did when it was read: it
    // has been cut since.
    if (copied.kind == ReplacementFile::Result::kReadFailed)
      noteFileFailure(copied.error);
    else
      replacementError = kChangedSinceRead;
    log->logError("Error reading file: %s", path.c_str());
    return false;
  }
  // Without an empty line after the headers the new body would read as more headers.
  if (blankLineMissing && merge.write("\r\n", 2) != 0) {
    noteMergeWriteFailure(errno, mergePath);
    return false;
  }
  return true;
}

bool MilterZuv::appendNewBody(ReplacementFile& merge, const std::string& mergePath) {
  char piece[kCopyStep];
  for (;;) {
    size_t got = fread(piece, 1, sizeof(piece), tempBodyFile);
    if (ferror(tempBodyFile)) {
      noteFileFailure(errno);
      log->logError("Error reading file: %s", tempBodyPath.c_str());
      return false;
    }
    if (got > 0 && merge.write(piece, got) != 0) {
      noteMergeWriteFailure(errno, mergePath);
      return false;
    }
    if (got < sizeof(piece)) return true;
  }
}

bool MilterZuv::commitMerge(ReplacementFile& merge, const std::string& mergePath) {
  ReplacementFile::Result committed = merge.commit();
  if (committed.kind == ReplacementFile::Result::kChanged) {
    noteChanged();
    return false;
  }
  if (!committed.isDone()) {
    noteMergeWriteFailure(committed.error, mergePath);
    return false;
  }
  return true;
}

int MilterZuv::replaceBody() {
  replacementError.clear();
  if (!tempBodyOpen) return 0;
  if (tempBodyFile == nullptr || fflush(tempBodyFile) != 0) {
    noteFileFailure(tempBodyFile == nullptr ? EBADF : errno);
    log->logError("Error writing to message file: %s", path.c_str());
    closeTempBody();
    return -1;
  }
  rewind(tempBodyFile);
  if (!readFileStillNamed()) {
    closeTempBody();
    return -1;
  }
  std::string mergePath = path + ".qtemp";
  ReplacementFile merge(path.c_str(), mergePath.c_str());
  merge.expect(readIdentity);
  if (merge.open() != 0) {
    noteFileFailure(errno);
    log->logError("Could not open message file: %s", mergePath.c_str());
    closeTempBody();
    return -1;
  }
  // The header section unchanged, then the whole new body.
  bool done = copyHeaderSection(merge, mergePath) && appendNewBody(merge, mergePath) &&
              commitMerge(merge, mergePath);
  closeTempBody();
  if (!done) {
    merge.discard();
    return -1;
  }
  removeTempBody();
  tempBodyOpen = false;
  return 0;
}
