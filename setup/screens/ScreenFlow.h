// Where the screens send the user: the focus index of every screen, which whoever sends
// the user to a screen sets to 0 first, and the transitions around the listener screens
// of the optional services. The lowest piece of the screens, so that a screen can send
// the user on without including the next screen.
#pragma once

#include "setup/WizardState.h"

extern int passwordFocus;           // 0 password, 1 validate, 2 Next, 3 Exit
extern int domainFocus;             // 0 domain, 1 location, 4 postmaster, 5 groupware,
                                    // 2 Next, 3 Back
extern int aliasFocus;              // 0 the check list, 1 Next, 2 Back
extern int webAdminFocus;           // 0 the interface list, 1 the port field, 2 OK, 3 Back
extern int serviceScreenFocus;      // 0 the interface list, 1 the port field, 2 OK, 3 Back
extern int servicesSelectionFocus;  // 0 the check list, 1 Next, 2 Back
extern int relayFocus;              // 0 the check list, 1 Next, 2 Back
extern int sendmailFocus;           // 0 Yes, 1 No, 2 Back

// The screen after `code` (4 to 8) and the one before it (4, 6 to 9), skipping the
// listener screens of the services that are not enabled.
ScreenId nextScreen(ScreenId code);
ScreenId previousScreen(ScreenId code);
