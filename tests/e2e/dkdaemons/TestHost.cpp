/*
 * Builds the private test machine: enterTestHost enters private namespaces, sets the host and
 * domain name, mounts a private /tmp, binds a resolver file over /etc/resolv.conf, then starts the
 * syslog capture that syslogText reads. Each step stops at the first failure and returns its
 * reason.
 */
#include "TestHost.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/DaemonProcess.h"
#include "support/PrivateNamespace.h"
#include "support/SyslogCapture.h"

namespace dktest {

const char* const kHostName = "mx";
const char* const kDomainName = "example.org";

namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Set only by the last step of enterTestHost and never freed.
zuv::test::SyslogCapture* syslogCapture = nullptr;

}  // namespace

std::string enterTestHost() {
  std::string err = zuv::test::enterPrivateNamespaces();
  if (!err.empty()) return err;
  if (::sethostname(kHostName, std::strlen(kHostName)) != 0) return failure("sethostname");
  if (::setdomainname(kDomainName, std::strlen(kDomainName)) != 0) return failure("setdomainname");

  // Every file of the test lives in a /tmp of its own, gone with the namespace.
  err = zuv::test::mountPrivateTmp();
  if (!err.empty()) return err;
  const std::string base = "/tmp/host";
  if (::mkdir(base.c_str(), 0700) != 0) return failure("mkdir " + base);
  const std::string resolv = base + "/resolv.conf";
  // One attempt with a one-second timeout keeps lookups against a silent server short.
  if (!zuv::test::writeFile(resolv, "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n")) {
    return "cannot write " + resolv;
  }
  err = zuv::test::bindMount(resolv, "/etc/resolv.conf");
  if (!err.empty()) return err;
  syslogCapture = new zuv::test::SyslogCapture();
  // The capture's own error text becomes the result, empty when it works.
  return syslogCapture->error();
}

std::string syslogText() {
  std::string text;
  // Empty until enterTestHost has finished, as when main only lists the tests.
  if (syslogCapture == nullptr) return text;
  for (const std::string& entry : syslogCapture->entries()) text += entry + "\n";
  return text;
}

}  // namespace dktest
