/*
 * Polls one descriptor once, for the timed wait that the socket types share.
 */
#include "framework/Socket.h"

int Socket::waitReady(pollfd& record, int fd, short events, int ms) {
  record.fd = fd;
  record.events = events;
  record.revents = 0;
  int ready = ::poll(&record, 1, ms);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  // An error condition counts as failure even when the requested events are also ready.
  if (record.revents & POLLERR) return -1;
  return 1;
}
