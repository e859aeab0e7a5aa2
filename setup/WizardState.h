// Program-wide state of the setup wizard: the answers collected so far, the code of the
// active screen or dialog, the terminal size with the root window every screen is
// centred in, the colour pairs and the focus styles. Each item exists once for the run.
// Terminal layer: the dialogs, the screens and everything above read it.
#pragma once

#include "setup/WizardSettings.h"

class Window;
class Button;
class Label;

// Codes of the screens (0 to 10, indices of screenHandlers) and of the open dialogs.
enum ScreenId : int {
  SCREEN_ADMIN_PASSWORD = 0,
  SCREEN_DOMAIN = 1,
  SCREEN_ALIASES = 2,
  SCREEN_WEBADMIN = 3,
  SCREEN_SMTP = 4,
  SCREEN_SERVICES = 5,
  SCREEN_POP3 = 6,
  SCREEN_IMAP = 7,
  SCREEN_WEBMAIL = 8,
  SCREEN_RELAY = 9,
  SCREEN_SENDMAIL = 10,
  SCREEN_MESSAGE_BOX = 100,
  SCREEN_YES_NO_BOX = 101,
  SCREEN_PENDING_BOX = 102,
  SCREEN_FINISHED = 103,
  SCREEN_PORT_BUSY_BOX = 104,
};

// Colour pairs every screen and dialog uses.
constexpr int PAIR_FOCUS = 1;   // white on black: the focused control
constexpr int PAIR_SCREEN = 2;  // white on blue: backgrounds and ordinary text
constexpr int PAIR_BUTTON = 3;  // black on red: buttons without the focus

extern WizardSettings wizardSettings;

extern ScreenId currentScreen;  // starts at SCREEN_ADMIN_PASSWORD
extern ScreenId savedScreen;    // kept by the pending and apply boxes

extern int screenHeight;
extern int screenWidth;
extern Window* rootWindow;  // wraps stdscr; parent of every screen and dialog

constexpr int kDocPathChars = 512;
extern char readmePath[kDocPathChars];
extern char removeOthersPath[kDocPathChars];

// Row and column of a window of `height` rows and `width` columns centred in the
// terminal (signed division, truncating toward zero).
int centredRow(int height);
int centredColumn(int width);

// Gives `button` the focused style (white on black, bold; terminal cursor hidden) or the
// normal style (black on red); the caller draws it.
void styleButton(Button* button, bool focused);

// Gives a field's `label` the focused style (its words without the trailing colon white
// on black) or the plain screen colours; the caller draws it.
void styleFieldLabel(Label* label, bool focused);

// Brings the panels to the terminal (update_panels, doupdate).
void refreshPanels();
