#include "setup/ops/ConfigSequences.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "setup/ops/AdminClient.h"

int webAdminRetryCount = 0;

namespace {

// Sends one command built from a format; a text too long for one command line is not
// sent (cut short it would say something else) and counts as a failed command.
[[nodiscard]] int commandf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int commandf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0 || length > 998) return 1;
  return cliCommand(text);
}

// Sends the commands in order; 1 at the first failure.
int commands(std::initializer_list<const char*> texts) {
  for (const char* text : texts) {
    if (cliCommand(text) != 0) return 1;
  }
  return 0;
}

[[nodiscard]] int addListener(const char* address, int port) {
  return commandf("add listener address %s:%d", address, port);
}

// Enters the server context from wherever the server's position is: "config server";
// when that is refused (a failed run left the position deeper in the tree), "back" as
// long as it is accepted, at most kMaxBackCommands times, then "config server" once more.
[[nodiscard]] int enterServerContext() {
  if (cliCommand("config server") == 0) return 0;
  for (int sent = 0; sent < kMaxBackCommands && cliCommand("back") == 0; ++sent) {
  }
  return cliCommand("config server");
}

}  // namespace

int createDomain(const char* domain, const char* location, const char* postmasterPassword,
                 bool groupware) {
  if (commandf("create domain name %s domainlocation %s postmasterpasswd %s", domain, location,
               postmasterPassword) != 0) {
    return 1;
  }
  (void)commandf("SET maclSupport %s", groupware ? "yes" : "no");  // not judged
  if (commands({"commit", "config server"}) != 0) return 1;
  if (commandf("set primarydomain %s", domain) != 0) return 1;
  return commands({"commit", "save config"});
}

int addDomainAliases(int redirectRoot, int addLocalhost, int addLocalhostLocaldomain,
                     const char* domain) {
  if (redirectRoot == 0 && addLocalhost == 0 && addLocalhostLocaldomain == 0) return 0;
  if (commandf("update domain name %s", domain) != 0) return 1;
  if (redirectRoot == 1 &&
      commands({"update account name postmaster", "add alias root", "commit"}) != 0) {
    return 1;
  }
  bool localhost = addLocalhost == 1;
  bool localdomain = addLocalhostLocaldomain == 1;
  if (localhost && localdomain) {
    if (commands({"add alias localhost.localdomain", "commit"}) != 0) return 1;
    if (commandf("update domain name %s", domain) != 0) return 1;
    return commands({"add alias localhost", "commit"});
  }
  if (localdomain) return commands({"add alias localhost.localdomain", "commit"});
  if (localhost) return commands({"add alias localhost", "commit"});
  return commands({"commit"});
}

int configureWebAdmin(const char* address, int port) {
  // After a failed run, two levels up first. A refused "back" means that the top is
  // reached already: the run goes on from there.
  if (webAdminRetryCount != 0 && cliCommand("back") == 0) (void)cliCommand("back");
  bool ok = enterServerContext() == 0 && commands({"config webadmin"}) == 0 &&
            cliRemoveAllListeners("list listeners") == 0 && commands({"config webadmin"}) == 0 &&
            addListener(address, port) == 0 &&
            commands({"set enable yes", "commit", "commit", "save config", "back"}) == 0;
  if (ok) return 0;
  ++webAdminRetryCount;
  return 1;
}

int configureServiceListener(const char* address, int port, const char* service) {
  if (enterServerContext() != 0) return 1;
  if (commandf("config %s", service) != 0) return 1;
  if (cliRemoveAllListeners("list listeners") != 0) return 1;
  if (commandf("config %s", service) != 0) return 1;
  if (addListener(address, port) != 0) return 1;
  if (cliCommand("set enable yes") != 0) return 1;
  std::string name = service;
  if (name == "pop3" || name == "imap" || name == "smtp-incoming") {
    if (cliCommand("config sslcontrol") != 0) return 1;
    if (commandf("set certfile %s", kServiceCertFile) != 0) return 1;
    if (cliCommand("done") != 0) return 1;
  }
  return commands({"commit", "commit", "save config", "back"});
}

int setServices(const char* pop3, const char* imap, const char* webmail) {
  if (enterServerContext() != 0) return 1;
  struct Service {
    const char* context;
    bool start;
  };
  const Service services[] = {{"config pop3", pop3 != nullptr},
                              {"config imap", imap != nullptr},
                              {"config webmail", webmail != nullptr}};
  for (const Service& service : services) {
    if (commands({service.context, service.start ? "start service" : "stop service", "commit"}) !=
        0) {
      return 1;
    }
  }
  return commands({"save config", "commit"});
}

std::optional<std::string> getFiltersFile() {
  if (enterServerContext() != 0) return std::nullopt;
  std::optional<std::string> path = cliQueryFiltersFile("show attr smtpfiltersfile");
  if (!path) return std::nullopt;
  if (cliCommand("back") != 0) return std::nullopt;
  return path;
}
