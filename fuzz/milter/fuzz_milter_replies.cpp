// Feeds arbitrary bytes to the bridge as the milter's replies: they travel over a real
// UNIX-domain connection into MilterSocketJob::recvPacket, every packet that it frames
// goes through both reply decoders, and replace-body data into a body file. Packet data is allocated to its exact
// length, so the sanitizer reports any read outside it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/LocalSocket.h"
#include "framework/LogClient.h"
#include "milter/MilterConnection.h"
#include "milter/MilterPacket.h"
#include "milter/MilterSocketJob.h"
#include "milter/MilterZuv.h"

namespace {

struct Fixture {
  Fixture() : log("fuzz_milter_replies") {
    log.setLogType(LogClient::kFile, "/dev/null");
    log.setLogLevel(0);
    snprintf(path, sizeof(path), "/tmp/fuzz-milter-%d.sock", static_cast<int>(getpid()));
    snprintf(message, sizeof(message), "/tmp/fuzz-milter-%d.msg", static_cast<int>(getpid()));
    FILE* file = fopen(message, "w");
    if (file == nullptr) abort();
    fputs("Subject: fuzz\r\n\r\nbody\r\n", file);
    fclose(file);
    unlink(path);
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 4) != 0)
      abort();
  }
  ~Fixture() {
    close(listener);
    unlink(path);
    unlink(message);
  }
  LogClient log;
  char path[108];
  char message[64];
  int listener;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  // More than the socket buffer would block the writer, which is this thread.
  if (size > 60000) return 0;
  LocalSocket milter;
  if (milter.connect(fixture.path) != 0) abort();
  int peer = accept(fixture.listener, nullptr, nullptr);
  if (peer < 0) abort();
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(peer, data + sent, size - sent, 0);
    if (n <= 0) abort();
    sent += static_cast<size_t>(n);
  }
  shutdown(peer, SHUT_WR);

  // Read through the bridge's read-ahead wrapper, as the conversation does.
  MilterConnection connection(&milter);
  MilterSocketJob job(&fixture.log, nullptr, nullptr);
  job.setTimeout(1000);
  MilterZuv zuv(&fixture.log);
  // A message file, so that replacement body data has a place beside it.
  if (zuv.openMessage(fixture.message) != 0) abort();
  MilterPacket packet;
  static char line[MilterSocketJob::kLineSize];
  for (int i = 0; i < 1000; ++i) {
    int result = job.recvPacket(&packet, &connection);
    if (result < 0) break;
    if (result == 2) {
      // Replace-body data: read it as the bridge does, into a body file of its own.
      if (zuv.changeBody(&connection, 1000, packet.dataLength()) != 0) break;
      continue;
    }
    // Both decoders refuse an empty packet, and may refuse a reply code (one that is no
    // failure); the modification decoder also a line that does not fit; nothing else.
    const bool empty = packet.length == 0;
    const bool replyCode = !empty && packet.command == 'y';
    const int action = zuv.decodeActionResponse(packet);
    const int modification = zuv.decodeModificationResponse(packet, line, sizeof(line));
    if (empty && (action != -1 || modification != -1)) abort();
    const bool lineRefused = modification == MilterZuv::kLineTooLong;
    if (lineRefused && line[0] != '\0') abort();
    if (!empty && !replyCode && (action != 0 || (modification != 0 && !lineRefused))) abort();
    if (replyCode && action != modification) abort();
    if (strlen(line) >= sizeof(line)) abort();
  }
  zuv.discardBody();
  close(peer);
  return 0;
}
