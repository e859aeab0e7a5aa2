// What every end-to-end test of the wizard shares: a fresh world for each test (the
// stand-in's configuration, state and failures, the filters file, the system sendmail),
// the host's interfaces (loopback and a second network, 192.168.77.1/24), and walks
// through the screens with plain answers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WizardTerminal.h"

namespace zuv::test {

inline constexpr const char* kAdminPassword = "Adm1n-secret";
inline constexpr const char* kPostmasterPassword = "Pm-secret-42";
inline constexpr const char* kFiltersFile = "/var/opt/zuvane/filters/smtpFilters.zsf";
inline constexpr const char* kFiltersText = "# SMTP filters\n"
                                            "event onEhlo {\n"
                                            "\tset(remoteDelivery, \"local\");\n"
                                            "}\n";
inline constexpr const char* kSystemSendmailText = "#!/bin/sh\necho system sendmail\n";

// Screen titles.
inline constexpr const char* kPasswordTitle = "Please enter admin's password";
inline constexpr const char* kDomainTitle = "Domain configuration";
inline constexpr const char* kAliasTitle = "Alias Configuration";
inline constexpr const char* kWebAdminTitle = "Select WebAdmin Interface";
inline constexpr const char* kSmtpTitle = "Select SMTP Interface";
inline constexpr const char* kServicesTitle = "Services Selection";
inline constexpr const char* kPop3Title = "Select POP3 Interface";
inline constexpr const char* kImapTitle = "Select IMAP Interface";
inline constexpr const char* kWebMailTitle = "Select WebMail Interface";
inline constexpr const char* kRelayTitle = "Relay Configuration";
inline constexpr const char* kSendmailTitle = "Sendmail Wrapper Configuration";

class WizardTest : public ::testing::Test {
 public:
  // Each walk waits for its screen, answers it and presses the forward button; it
  // answers whether the next screen (named) came up.
  static bool passPasswordScreen(WizardTerminal& t);
  static bool passDomainScreen(WizardTerminal& t);
  static bool passAliasScreen(WizardTerminal& t);
  static bool passListenerScreen(WizardTerminal& t, const char* title, const char* next);
  // `marks`: the wanted state of POP3, IMAP and WebMail (all start marked).
  static bool passServicesScreen(WizardTerminal& t, std::vector<bool> marks, const char* next);
  // `marks`: which relay rows to mark (none start marked).
  static bool passRelayScreen(WizardTerminal& t, std::vector<bool> marks);
  // From the first screen to the sendmail screen, with the given services and relay rows.
  static bool walkToSendmail(WizardTerminal& t, std::vector<bool> services,
                             std::vector<bool> relays);

 protected:
  static void SetUpTestSuite();
  void SetUp() override;
};

// True when the screen shows the words of `text` in order, separated only by blanks or
// by a line break inside a box (its right and left border), as a wrapped, justified text
// is drawn.
bool showsFlowing(const std::string& screen, const std::string& text);

// The administration commands the wizard sends for a run with every step, in order.
struct ExpectedRun {
  std::string domain = "localdomain";
  std::string location = "/var/opt/zuvane/domains/localdomain/";
  bool groupware = true;
  bool aliases[3] = {true, true, true};
  std::string webAdmin = "0.0.0.0:9000";
  std::string smtp = "0.0.0.0:25";
  bool services[3] = {true, true, true};
  std::string pop3 = "0.0.0.0:110";
  std::string imap = "0.0.0.0:143";
  std::string webMail = "0.0.0.0:80";
  bool relay = true;
};
std::vector<std::string> expectedCommands(const ExpectedRun& run);

// Process id of the running stand-in, 0 when none.
int standInPid();
bool processAlive(int pid);

}  // namespace zuv::test
