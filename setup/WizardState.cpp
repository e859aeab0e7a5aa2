/*
 * Defines the wizard's single shared state, plus helpers that centre windows in the terminal,
 * apply focus styles and flush panels to the screen.
 */
#include "setup/WizardState.h"

#include <cstring>
#include <curses.h>
#include <panel.h>

#include "tui/Button.h"
#include "tui/Label.h"

WizardSettings wizardSettings;

ScreenId currentScreen = SCREEN_ADMIN_PASSWORD;
ScreenId savedScreen = SCREEN_ADMIN_PASSWORD;

int screenHeight = 0;
int screenWidth = 0;
Window* rootWindow = nullptr;

char readmePath[kDocPathChars] = {};
char removeOthersPath[kDocPathChars] = {};

// Example: a 10-row window in a 25-row terminal starts at row 7; one taller than the terminal gets
// a negative row.
int centredRow(int height) { return (screenHeight - height) / 2; }

int centredColumn(int width) { return (screenWidth - width) / 2; }

void styleButton(Button* button, bool focused) {
  if (focused) {
    button->setStyle(PAIR_FOCUS, 1);
    curs_set(0);
  } else {
    button->setStyle(PAIR_BUTTON, 0);
  }
}

void styleFieldLabel(Label* label, bool focused) {
  int length = static_cast<int>(std::strlen(label->getText()));
  if (focused) {
    label->setColors(PAIR_SCREEN, PAIR_FOCUS, 1);
    // Highlights all but the last character, leaving a trailing colon plain; an empty label styles
    // nothing.
    label->setStyle(PAIR_FOCUS, length > 0 ? length - 1 : 0);
  } else {
    label->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
    label->setStyle(PAIR_SCREEN, length);
  }
}

void refreshPanels() {
  update_panels();
  doupdate();
}
