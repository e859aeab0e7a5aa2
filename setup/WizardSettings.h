// The answers that the wizard's screens collect and that the apply step and the closing
// summary read. One instance lives for the whole run; its texts are held inline.
// Terminal layer, with WizardState.
#pragma once

// The listener chosen for one service: a row of the interface list and a TCP port.
struct ServicePortChoice {
  int interfaceIndex = 0;  // row of interfaceList; row 0 is "all" (0.0.0.0)
  int port = 0;            // 0 to 65535 once a screen has accepted it
};

struct WizardSettings {
  // Capacities of the inline texts, without their terminating NUL.
  static constexpr int kPasswordChars = 50;
  static constexpr int kDomainChars = 750;

  char adminPassword[kPasswordChars + 1] = {};
  char primaryDomain[kDomainChars + 1] = {};
  char domainLocation[kDomainChars + 1] = {};
  char postmasterPassword[kPasswordChars + 1] = {};
  // Redirect root to postmaster; add "localhost"; add "localhost.localdomain".
  char aliasChoices[3] = {1, 1, 1};
  // POP3, IMAP, WebMail.
  char enabledServices[3] = {0, 0, 0};
  ServicePortChoice webAdminChoice{0, 0};
  ServicePortChoice smtpChoice{0, 25};
  ServicePortChoice pop3Choice{0, 110};
  ServicePortChoice imapChoice{0, 143};
  ServicePortChoice webMailChoice{0, 80};
  int installSendmailWrapper = 0;
};
