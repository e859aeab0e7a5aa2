#include "framework/LocalSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

LocalSocket::LocalSocket() : fd(-1), pollRecord{-1, 0, 0}, address(nullptr) {}

LocalSocket::~LocalSocket() {
  if (fd >= 0) ::close(fd);
  delete address;
}

int LocalSocket::create(const char* path) {
  if (fd >= 0) return -1;
  fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    fd = -1;
    return -1;
  }
  delete address;
  address = new LocalSocketAddr;
  address->doCreate(path);
  pollRecord.fd = fd;
  return 0;
}

int LocalSocket::connect(const char* path) {
  if (create(path) != 0) return -1;
  sockaddr_un target;
  memset(&target, 0, sizeof(target));
  target.sun_family = AF_UNIX;
  if (path == nullptr || strlen(path) >= sizeof(target.sun_path)) return -1;
  memcpy(target.sun_path, path, strlen(path) + 1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0 ? 0 : -1;
}

int LocalSocket::send(const void* data, int length, int, int) {
  return static_cast<int>(::send(fd, data, static_cast<size_t>(length), 0));
}

int LocalSocket::doWait(int ms) {
  pollRecord.fd = fd;
  pollRecord.events = POLLIN;
  pollRecord.revents = 0;
  int ready = ::poll(&pollRecord, 1, ms);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  if (pollRecord.revents & POLLERR) return -1;
  return 1;
}

int LocalSocket::recv(void* buffer, int size, int, int timeoutMs) {
  if (timeoutMs >= 0 && doWait(timeoutMs) != 1) return -1;
  return static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
}

int LocalSocket::getAddr(LocalSocketAddr*) {
  return address != nullptr && address->toString(nullptr) != nullptr ? 0 : -1;
}

int LocalSocket::close() {
  int result = 0;
  if (fd >= 0) {
    result = ::close(fd);
    fd = -1;
  }
  delete address;
  address = nullptr;
  return result;
}
