// The fixed sequences of administration commands that configure the mail server over the
// logged-in connection (cliSocket): the primary domain, its aliases, the WebAdmin and
// service listeners, the started services and the filters-file query. Each returns 0 when
// every judged command succeeded and 1 at the first failure.
#pragma once

#include <optional>
#include <string>

// Failed runs of configureWebAdmin's main sequence; once non-zero, every later run first
// leaves two levels of the server's command tree (fewer when it reaches the top sooner).
extern int webAdminRetryCount;

// Most "back" commands a sequence sends to get to the top of the command tree when the
// server refuses "config server" where a failed run left it. 16.
constexpr int kMaxBackCommands = 16;

// Certificate file set for the POP3, IMAP and SMTP listeners.
constexpr const char* kServiceCertFile = "/var/opt/zuvane/zuvane_cert.pem";

[[nodiscard]] int createDomain(const char* domain, const char* location,
                               const char* postmasterPassword, bool groupware);

// Flags as in WizardSettings::aliasChoices; a flag counts when it is 1.
[[nodiscard]] int addDomainAliases(int redirectRoot, int addLocalhost, int addLocalhostLocaldomain,
                                   const char* domain);

// Replaces the WebAdmin listeners by one on address:port and enables it. A run after a
// failed one first sends "back" twice (stopping at a refused one); every run enters the
// server context as setServices does.
[[nodiscard]] int configureWebAdmin(const char* address, int port);

// The same for the service context `service`: "smtp-incoming", "pop3", "imap" or
// "webmail". Enters the server context as setServices does, so a retry after a failure
// deep in the tree starts from the top.
[[nodiscard]] int configureServiceListener(const char* address, int port, const char* service);

// Each argument is the service's name to start it, or nullptr to stop it. Starts with
// "config server"; when refused, climbs with "back" (at most kMaxBackCommands) and tries
// once more.
[[nodiscard]] int setServices(const char* pop3, const char* imap, const char* webmail);

// The absolute path of the SMTP filters file, or nullopt. Enters the server context as
// setServices does, so a run after a query that failed there still finds it.
[[nodiscard]] std::optional<std::string> getFiltersFile();
