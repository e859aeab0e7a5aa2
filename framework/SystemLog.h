// The process's connection to the system log (/dev/log), written as syslog(3) writes it:
// one datagram "<priority>Mmm dd hh:mm:ss name[pid]: entry" per entry, facility daemon,
// and the console when the system log cannot be reached (LOG_CONS). Unlike syslog(3) it
// holds no lock of the C library: a fork while another thread is blocked in a send leaves
// the child a log it can use. The entry's datagram is made by the thread that logs
// (format), the send by whichever thread writes; one thread sends at a time.
#pragma once

#include <cstddef>

class SystemLog {
 public:
  SystemLog() = default;
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  // The datagram of `entry` at `priority` (LOG_INFO, LOG_WARNING, LOG_ERR) for the program
  // `name`, with the time now and this process's id, into `out` of `size` bytes (not
  // NUL-terminated). Its length; the entry is cut where `out` has no more room.
  static size_t format(char* out, size_t size, const char* name, int priority, const char* entry,
                       size_t entryLength);
  // Where the entry begins in a datagram of `length` bytes that format made.
  static size_t entryStart(const char* datagram, size_t length);

  // Sends one datagram, connecting first when no connection is open, and once more on a
  // new connection when the old one has gone (the log daemon started again). A datagram
  // that cannot be sent goes to the console. Waits as a send to the socket waits.
  void send(const char* datagram, size_t length);
  // Closes the connection; the next send opens a new one.
  void close();

 private:
  [[nodiscard]] bool connect();
  void toConsole(const char* datagram, size_t length);

  int fd = -1;
  bool stream = false;  // the log daemon takes a stream, whose entries end with a NUL
};
