#include "setup/screens/ScreenFlow.h"

int passwordFocus = 0;
int domainFocus = 0;
int aliasFocus = 0;
int webAdminFocus = 0;
int serviceScreenFocus = 0;
int servicesSelectionFocus = 0;
int relayFocus = 0;
int sendmailFocus = 0;

// From SCREEN_SERVICES the scan starts at service 0 and returns the first enabled service's
// screen, or SCREEN_RELAY when none is enabled.
ScreenId nextScreen(ScreenId code) {
  if (code == SCREEN_SMTP) return SCREEN_SERVICES;
  for (int i = code - SCREEN_SERVICES; i < 3; ++i) {
    if (i >= 0 && wizardSettings.enabledServices[i]) return static_cast<ScreenId>(SCREEN_POP3 + i);
  }
  return SCREEN_RELAY;
}

// From SCREEN_IMAP the scan starts at 0, so it returns SCREEN_POP3 when service 0 is enabled and
// SCREEN_SERVICES otherwise.
ScreenId previousScreen(ScreenId code) {
  if (code == SCREEN_SMTP) return SCREEN_WEBADMIN;
  for (int i = code - SCREEN_IMAP; i >= 0; --i) {
    if (i < 3 && wizardSettings.enabledServices[i]) return static_cast<ScreenId>(SCREEN_POP3 + i);
  }
  return SCREEN_SERVICES;
}
