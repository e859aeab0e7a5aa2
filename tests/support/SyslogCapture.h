// Receives what programs send to the system log, inside the test's private mount
// namespace: /dev is replaced (for this namespace only) by a copy that keeps the
// usual device nodes and adds a /dev/log socket owned by the test.
// Call enterPrivateNamespaces() first; one capture per process.
#pragma once

#include <string>
#include <vector>

namespace zuv::test {

class SyslogCapture {
 public:
  // Sets up /dev/log; error() tells whether that worked.
  SyslogCapture();
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  // Empty when the capture works, otherwise the reason.
  const std::string& error() const { return failure; }
  // Every entry received so far (raw datagrams such as "<27>Dec 16 ... prog[12]: text").
  std::vector<std::string> entries();
  // Waits up to `timeoutMs` for an entry containing `needle`; true when one came.
  bool waitFor(const std::string& needle, int timeoutMs = 3000);
  // True when an entry received so far contains `needle`.
  bool contains(const std::string& needle);
  // Forgets the entries received so far.
  void clear();

 private:
  void drain(int timeoutMs);

  std::string failure;
  int fd;
  std::vector<std::string> received;
};

}  // namespace zuv::test
