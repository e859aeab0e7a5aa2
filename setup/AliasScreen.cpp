/*
 * Builds and runs the wizard's curses page where three check marks choose the aliases for the
 * primary domain. aliasScreenStep creates the widgets hidden, shows and draws them, then reads
 * keys until currentScreen stops being SCREEN_ALIASES. aliasFocus picks the widget that reads
 * keys: 0 the check list, 1 Next, any other value Back. Leaving hides the widgets, sets the target
 * screen, copies the marks into wizardSettings.aliasChoices and deletes every widget, so create
 * must come before every other call.
 */
#include "setup/AliasScreen.h"

#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <initializer_list>
#include <panel.h>

#include "setup/DomainScreen.h"
#include "setup/TerminalEvents.h"
#include "setup/WebAdminScreen.h"
#include "setup/WizardMain.h"
#include "setup/WizardState.h"
#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/FormatLabel.h"
#include "tui/Window.h"

// Neither create nor destroy resets it, so the page opens on the focus it last had or was given.
int aliasFocus = 0;

namespace {

constexpr int kWidth = 62;
constexpr int kPromptChars = 200;

char aliasPrompt[kPromptChars + 1] = {};

Window* window = nullptr;
FormatLabel* prompt = nullptr;
ChoiceList* choices = nullptr;
Button* nextButton = nullptr;
Button* backButton = nullptr;

// Copies the marks of the check list into the settings.
void storeMarks() {
  int count = 0;
  char* marks = choices->getChecked(&count);
  // At most three marks are copied even when the list reports more; the array is released with
  // std::free, so getChecked must return malloc'd memory.
  for (int i = 0; i < 3 && i < count; ++i) wizardSettings.aliasChoices[i] = marks[i];
  std::free(marks);
}

void leave(ScreenId target) {
  hideAliasScreen();
  currentScreen = target;
  // The marks must be read before destroyAliasScreen deletes the list.
  storeMarks();
  destroyAliasScreen();
}

}  // namespace

void createAliasScreen() {
  // The %.140s cap keeps the fixed sentence plus the domain within the 200-character buffer.
  std::snprintf(aliasPrompt, sizeof aliasPrompt,
                "Select which aliases to configure for the \"%.140s\" domain.",
                wizardSettings.primaryDomain);
  // A prompt that wraps to 2 lines gives a 15-row window, the list from row 6 and the buttons at
  // row 10.
  int lines = FormatLabel::countLines(aliasPrompt, kWidth - 2, 2);
  window = new Window(rootWindow, (screenHeight - 17) / 2, centredColumn(kWidth), lines + 13,
                      kWidth);
  window->create();
  window->setTitle("Alias Configuration", PAIR_SCREEN);
  window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  wattron(window->getWin(), A_BOLD);
  prompt = new FormatLabel(aliasPrompt, 3, 1, window, kWidth - 2, 2);
  prompt->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  const char* items[] = {"Redirect all mails for root account to postmaster",
                         "Add the 'localhost' alias to this domain",
                         "Add the 'localhost.localdomain' alias to this domain"};
  choices = new ChoiceList(window, 3, items, wizardSettings.aliasChoices, lines + 4, 1,
                           PAIR_SCREEN, PAIR_FOCUS);
  nextButton = new Button(window, lines + 8, 52, 3, 6, "Next", PAIR_BUTTON);
  backButton = new Button(window, lines + 8, 3, 3, 6, "Back", PAIR_BUTTON);
  hideAliasScreen();
}

void showAliasScreen() {
  for (Window* w : {window, static_cast<Window*>(prompt), static_cast<Window*>(choices),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    w->show();
  }
}

void hideAliasScreen() {
  for (Window* w : {window, static_cast<Window*>(prompt), static_cast<Window*>(choices),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    w->hide();
  }
}

void drawAliasScreen() {
  showAliasScreen();
  window->draw();
  prompt->draw();
  styleButton(nextButton, aliasFocus == 1);
  styleButton(backButton, aliasFocus == 2);
  nextButton->draw();
  backButton->draw();
  choices->draw();
  refreshPanels();
}

void runAliasScreen() {
  noecho();
  keypad(window->getWin(), TRUE);
  nodelay(stdscr, TRUE);
  while (currentScreen == SCREEN_ALIASES) {
    int key;
    switch (aliasFocus) {
      case 0:
        choices->placeCursor();
        key = readKey(choices->getWin());
        // Key 9 moves the focus from the list to Next and hides the cursor; any other key goes to
        // the list.
        if (key == 9) {
          styleButton(nextButton, true);
          nextButton->draw();
          curs_set(0);
          aliasFocus = 1;
        } else {
          choices->handleKey(key);
        }
        refreshPanels();
        break;
      case 1:
        nextButton->placeCursor();
        key = readKey(nextButton->getWin());
        // Returning at once is required because leave has deleted the widgets this loop uses.
        if (key == 10 || key == 32) {
          webAdminFocus = 0;
          leave(SCREEN_WEBADMIN);
          return;
        }
        if (key == 9) {
          styleButton(nextButton, false);
          styleButton(backButton, true);
          nextButton->draw();
          backButton->draw();
          aliasFocus = 2;
          refreshPanels();
        }
        break;
      default:
        backButton->placeCursor();
        key = readKey(backButton->getWin());
        if (key == 10 || key == 32) {
          domainFocus = 0;
          leave(SCREEN_DOMAIN);
          return;
        }
        // Key 9 on Back closes the cycle list, Next, Back, list.
        if (key == 9) {
          styleButton(backButton, false);
          backButton->draw();
          aliasFocus = 0;
          refreshPanels();
        }
        break;
    }
  }
}

void destroyAliasScreen() {
  delete choices;
  delete backButton;
  delete nextButton;
  delete prompt;
  delete window;
  // Null pointers let recenterAliasScreen tell that the page is closed.
  choices = nullptr;
  nextButton = backButton = nullptr;
  prompt = nullptr;
  window = nullptr;
}

void aliasScreenStep() {
  createAliasScreen();
  drawAliasScreen();
  runAliasScreen();
}

void recenterAliasScreen() {
  if (window == nullptr) return;
  discardResizeKey(window);
  window->movePanel((screenHeight - 17) / 2, centredColumn(kWidth));
  for (Window* w : {static_cast<Window*>(prompt), static_cast<Window*>(choices),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    w->movePanel(w->getY(), w->getX());
  }
}
