/*
 * Builds the alias screen on a shared ChoiceFrame, anew on each visit, since its prompt names the
 * primary domain. Its three check marks start from wizardSettings.aliasChoices and are written
 * back there when the screen is left. The frame's key loop calls pressNext or pressBack. These
 * hide the screen, set the target screen, store the marks and then delete every widget.
 */
#include "setup/screens/AliasScreen.h"

#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <panel.h>

#include "setup/WizardState.h"
#include "setup/screens/ChoiceFrame.h"
#include "setup/screens/ScreenFlow.h"
#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/FormatLabel.h"
#include "tui/Window.h"

namespace {

constexpr int kWidth = 62;
constexpr int kPromptChars = 200;

char aliasPrompt[kPromptChars + 1] = {};

ChoiceFrame frame;

// Copies the marks of the check list into the settings.
void storeMarks() {
  int count = 0;
  char* marks = frame.list->getChecked(&count);
  // At most three marks are copied, and the array from getChecked is released with free.
  for (int i = 0; i < 3 && i < count; ++i) wizardSettings.aliasChoices[i] = marks[i];
  std::free(marks);
}

void leave(ScreenId target) {
  hideAliasScreen();
  currentScreen = target;
  // The marks are read before destroyAliasScreen deletes the list they come from.
  storeMarks();
  destroyAliasScreen();
}

void pressNext() {
  // Reset so the web admin screen starts at its first focus.
  webAdminFocus = 0;
  leave(SCREEN_WEBADMIN);
}

void pressBack() {
  domainFocus = 0;
  leave(SCREEN_DOMAIN);
}

}  // namespace

void createAliasScreen() {
  std::snprintf(aliasPrompt, sizeof aliasPrompt,
                "Select which aliases to configure for the \"%.140s\" domain.",
                wizardSettings.primaryDomain);
  int lines = FormatLabel::countLines(aliasPrompt, kWidth - 2, 2);
  // The window grows with the prompt's wrapped lines: two lines give height 15, with the list at
  // row 6 and the buttons at row 10.
  frame.build("Alias Configuration", aliasPrompt, lines + 13, kWidth);
  const char* items[] = {"Redirect all mails for root account to postmaster",
                         "Add the 'localhost' alias to this domain",
                         "Add the 'localhost.localdomain' alias to this domain"};
  frame.list = new ChoiceList(frame.window, 3, items, wizardSettings.aliasChoices, lines + 4, 1,
                              PAIR_SCREEN, PAIR_FOCUS);
  frame.nextButton = new Button(frame.window, lines + 8, 52, 3, 6, "Next", PAIR_BUTTON);
  frame.backButton = new Button(frame.window, lines + 8, 3, 3, 6, "Back", PAIR_BUTTON);
  hideAliasScreen();
}

void showAliasScreen() { frame.show(); }

void hideAliasScreen() { frame.hide(); }

void drawAliasScreen() { frame.draw(aliasFocus); }

void runAliasScreen() { frame.runKeys(SCREEN_ALIASES, &aliasFocus, pressNext, pressBack); }

void destroyAliasScreen() {
  delete frame.list;
  delete frame.backButton;
  delete frame.nextButton;
  delete frame.text;
  delete frame.window;
  // Resetting the frame to nulls lets the next createAliasScreen start fresh and makes
  // ChoiceFrame::recenter return without touching deleted windows.
  frame = ChoiceFrame{};
}

void aliasScreenStep() {
  createAliasScreen();
  drawAliasScreen();
  runAliasScreen();
}

void recenterAliasScreen() { frame.recenter((screenHeight - 17) / 2); }
