/*
 * Builds and runs the screen that asks which of POP3, IMAP and WebMail to enable, with all three
 * checked at first and Next and Back buttons below. createServicesSelection builds it hidden;
 * servicesSelectionStep draws it and reads keys until a button changes currentScreen. The focus
 * value picks the control that reads keys, and TAB cycles it from the list to Next, to Back, and
 * back to the list. Next copies the marks into wizardSettings.enabledServices and moves on; Back
 * returns to the SMTP screen.
 */
#include "setup/ServicesSelectionScreen.h"

#include <cstdlib>
#include <curses.h>
#include <initializer_list>
#include <panel.h>

#include "setup/ServiceScreen.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardMain.h"
#include "setup/WizardState.h"
#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/FormatLabel.h"
#include "tui/Window.h"

// 0 is the check list, 1 is Next, and any other value is Back.
int servicesSelectionFocus = 0;

namespace {

constexpr int kWidth = 60;
const char kQuestion[] = "Which one of the following services do you want to enable in Zuvane?";

Window* window = nullptr;
FormatLabel* question = nullptr;
ChoiceList* choices = nullptr;
Button* nextButton = nullptr;
Button* backButton = nullptr;

void pressNext() {
  hideServicesSelection();
  int count = 0;
  // Entry i of the marks is copied to enabledServices[i], up to three entries, or fewer when count
  // is smaller, which leaves the rest unchanged. The block is freed with free.
  char* marks = choices->getChecked(&count);
  for (int i = 0; i < 3 && i < count; ++i) wizardSettings.enabledServices[i] = marks[i];
  std::free(marks);
  currentScreen = nextScreen(SCREEN_SERVICES);
  servicesSelectionFocus = 0;
}

}  // namespace

void createServicesSelection() {
  int lines = FormatLabel::countLines(kQuestion, kWidth - 2, 2);
  // The height is lines + 13. With 2 question lines the frame has 15 rows, the list starts at row
  // 6 and the buttons at row 10.
  window = new Window(rootWindow, (screenHeight - 17) / 2, centredColumn(kWidth), lines + 13,
                      kWidth);
  window->create();
  window->setTitle("Services Selection", PAIR_SCREEN);
  window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  wattron(window->getWin(), A_BOLD);
  question = new FormatLabel(kQuestion, 3, 1, window, kWidth - 2, 2);
  question->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  const char* items[] = {"POP3", "IMAP", "WebMail"};
  const char marked[] = {1, 1, 1};
  // All three services start checked.
  choices = new ChoiceList(window, 3, items, marked, lines + 4, 1, PAIR_SCREEN, PAIR_FOCUS);
  nextButton = new Button(window, lines + 8, 49, 3, 6, "Next", PAIR_BUTTON);
  backButton = new Button(window, lines + 8, 3, 3, 6, "Back", PAIR_BUTTON);
  hideServicesSelection();
}

void showServicesSelection() {
  // The same five windows are shown and hidden, in the same order.
  for (Window* w : {window, static_cast<Window*>(question), static_cast<Window*>(choices),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    w->show();
  }
}

void hideServicesSelection() {
  for (Window* w : {window, static_cast<Window*>(question), static_cast<Window*>(choices),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    w->hide();
  }
}

void drawServicesSelection() {
  showServicesSelection();
  window->draw();
  question->draw();
  styleButton(nextButton, servicesSelectionFocus == 1);
  styleButton(backButton, servicesSelectionFocus == 2);
  nextButton->draw();
  backButton->draw();
  choices->draw();
  refreshPanels();
}

void runServicesSelection() {
  noecho();
  keypad(window->getWin(), TRUE);
  nodelay(stdscr, TRUE);
  while (currentScreen == SCREEN_SERVICES) {
    int key;
    switch (servicesSelectionFocus) {
      case 0:
        choices->placeCursor();
        key = readKey(choices->getWin());
        // TAB moves the focus to Next and hides the cursor; every other key goes to the check
        // list.
        if (key == 9) {
          styleButton(nextButton, true);
          nextButton->draw();
          curs_set(0);
          servicesSelectionFocus = 1;
        } else {
          choices->handleKey(key);
        }
        refreshPanels();
        break;
      case 1:
        nextButton->placeCursor();
        key = readKey(nextButton->getWin());
        if (key == 10 || key == 32) {
          pressNext();
          return;
        }
        if (key == 9) {
          styleButton(nextButton, false);
          styleButton(backButton, true);
          nextButton->draw();
          backButton->draw();
          servicesSelectionFocus = 2;
          refreshPanels();
        }
        break;
      default:
        backButton->placeCursor();
        key = readKey(backButton->getWin());
        if (key == 10 || key == 32) {
          hideServicesSelection();
          // Back does not use nextScreen or previousScreen: it goes straight to the SMTP screen
          // and sets that screen's focus back to 0.
          currentScreen = SCREEN_SMTP;
          serviceScreenFocus = 0;
          return;
        }
        if (key == 9) {
          styleButton(backButton, false);
          backButton->draw();
          servicesSelectionFocus = 0;
          refreshPanels();
        }
        break;
    }
  }
}

void servicesSelectionStep() {
  drawServicesSelection();
  runServicesSelection();
}

void recenterServicesSelection() {
  if (window == nullptr) return;
  discardResizeKey(window);
  window->movePanel(centredRow(window->getHeight()), centredColumn(window->getWidth()));
  // The frame moves first; each child is then placed again at the position it reports for itself.
  for (Window* w : {static_cast<Window*>(question), static_cast<Window*>(choices),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    w->movePanel(w->getY(), w->getX());
  }
}
