// A real DNS server for tests: dnsmasq on 127.0.0.1:53 answering given TXT records, with the
// system resolver of this process pointed at it. Only inside private namespaces: call
// zuv::test::enterPrivateNamespaces() first. The object owns the dnsmasq process, which also
// ends when the test process dies.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zuv::test {

struct TxtRecord {
  std::string name;
  std::vector<std::string>
      strings;  // character-strings, without commas (dnsmasq splits those > 255)
};

class DnsServer {
 public:
  DnsServer() = default;
  ~DnsServer() { stop(); }
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  // Bind-mounts a private resolv.conf ("nameserver 127.0.0.1") over /etc/resolv.conf, starts
  // dnsmasq with the records and answers NXDOMAIN for names without a record inside the
  // `localDomains`; names outside them get a failure. Returns "" when it answers, else why not.
  std::string start(const std::vector<TxtRecord>& records,
                    const std::vector<std::string>& localDomains);

  // Stops dnsmasq (if running) and removes its files.
  void stop();

  // The server goes silent (dnsmasq is stopped with SIGSTOP: queries time out, as with a
  // DNS server that is down) and answers again (SIGCONT). "" on success, else why not.
  std::string pause();
  std::string resume();

 private:
  pid_t pid_ = -1;    // the guard process that owns dnsmasq
  int guardFd_ = -1;  // closing it stops dnsmasq
  std::string dir_;
};

}  // namespace zuv::test
