/*
 * Asks which of POP3, IMAP and WebMail to enable, using a ChoiceFrame that holds a three-item
 * checkbox list, all items checked at first, with Next and Back buttons. Next copies the list's
 * marks into wizardSettings.enabledServices and moves on; Back returns to the SMTP screen.
 */
#include "setup/screens/ServicesSelectionScreen.h"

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

constexpr int kWidth = 60;
const char kQuestion[] = "Which one of the following services do you want to enable in Zuvane?";

ChoiceFrame frame;

void pressNext() {
  hideServicesSelection();
  int count = 0;
  // getChecked returns a heap array of count marks that is released with std::free. At most three
  // marks are copied, so a shorter array leaves the later entries as they were.
  char* marks = frame.list->getChecked(&count);
  for (int i = 0; i < 3 && i < count; ++i) wizardSettings.enabledServices[i] = marks[i];
  std::free(marks);
  currentScreen = nextScreen(SCREEN_SERVICES);
  servicesSelectionFocus = 0;
}

void pressBack() {
  hideServicesSelection();
  currentScreen = SCREEN_SMTP;
  serviceScreenFocus = 0;
}

}  // namespace

void createServicesSelection() {
  // The question wraps at two columns less than the window width. The list starts 4 rows and the
  // buttons 8 rows below the question's line count, within a height of that count plus 13.
  int lines = FormatLabel::countLines(kQuestion, kWidth - 2, 2);
  frame.build("Services Selection", kQuestion, lines + 13, kWidth);
  const char* items[] = {"POP3", "IMAP", "WebMail"};
  const char marked[] = {1, 1, 1};
  frame.list =
      new ChoiceList(frame.window, 3, items, marked, lines + 4, 1, PAIR_SCREEN, PAIR_FOCUS);
  frame.nextButton = new Button(frame.window, lines + 8, 49, 3, 6, "Next", PAIR_BUTTON);
  frame.backButton = new Button(frame.window, lines + 8, 3, 3, 6, "Back", PAIR_BUTTON);
  hideServicesSelection();
}

void showServicesSelection() { frame.show(); }

void hideServicesSelection() { frame.hide(); }

void drawServicesSelection() { frame.draw(servicesSelectionFocus); }

void runServicesSelection() {
  frame.runKeys(SCREEN_SERVICES, &servicesSelectionFocus, pressNext, pressBack);
}

void servicesSelectionStep() {
  drawServicesSelection();
  runServicesSelection();
}

void recenterServicesSelection() {
  if (frame.window == nullptr) return;
  frame.recenter(centredRow(frame.window->getHeight()));
}
