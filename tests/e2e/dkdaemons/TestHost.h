// The private machine the end-to-end tests of the DomainKeys daemons run on: its own
// network (loopback only), host and domain name, /tmp, a system-log socket that the
// test reads, and /etc/resolv.conf pointing at a DNS server on 127.0.0.1.
#pragma once

#include <string>

namespace dktest {

// The host and domain name set inside the private namespace.
extern const char* const kHostName;
extern const char* const kDomainName;

// Moves the (still single-threaded) process into the private machine. An empty text on
// success, else the reason.
std::string enterTestHost();

// Everything the processes of the test have sent to the system log so far.
std::string syslogText();

}  // namespace dktest
