/*
 * Builds, shows and runs the curses window that asks whether to install the sendmail wrapper: five
 * wrapped labels and Yes, No and Back buttons. createSendmailScreen lays the labels out from their
 * counted line heights and leaves everything hidden. sendmailScreenStep then draws the screen and
 * reads keys for as long as currentScreen stays SCREEN_SENDMAIL. Yes or No stores the answer and
 * calls the step handed in through setApplyStep; Back returns to the relay screen. The window,
 * labels and buttons are file-level pointers shared by every function, so createSendmailScreen
 * must run before show, hide, draw or run.
 */
#include "setup/screens/SendmailScreen.h"

#include <curses.h>
#include <panel.h>

#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "setup/screens/ScreenFlow.h"
#include "setup/screens/ScreenKeys.h"
#include "tui/Button.h"
#include "tui/FormatLabel.h"
#include "tui/Window.h"

namespace {

// Window width in columns; labels start at column 3 with width 66, or at column 1 with width 68,
// so every label ends at column 69.
constexpr int kWidth = 70;
constexpr int kLabels = 5;
constexpr int kButtons = 3;
// The screen's focus indices (sendmailFocus), which are those of its buttons.
constexpr int kFocusYes = 0;
constexpr int kFocusNo = 1;

// Label texts in row order: index 0 is the heading, 1 to 3 are the bullet points and 4 is the
// closing note. createSendmailScreen's row arithmetic depends on this order.
const char* const kTexts[kLabels] = {
    "Selecting 'Yes' in this screen will:",
    "give the ZUVANE's sendmail wrapper (/opt/zuvane/bin/sendmail) the owner root, the group "
    "zuvane and the set-group-ID bit",
    "rename /usr/sbin/sendmail (if the file exists) to /usr/sbin/sendmail.beforezuvane",
    "link /usr/sbin/sendmail to /opt/zuvane/bin/sendmail",
    "If you select 'No', command line appications (mailx, php, etc) will not be able to send "
    "emails via Zuvane.",
};

Window* window = nullptr;
FormatLabel* labels[kLabels] = {};
Button* buttons[kButtons] = {};      // in focus order: Yes, No, Back
void (*startApplyStep)() = nullptr;  // set by setApplyStep

// Shared ending of Yes and No. It resets the focus to Yes so that a later visit starts there, then
// stores install as 1 or 0. Without an apply step only the answer is stored, and currentScreen is
// left unchanged.
void answer(int install) {
  hideSendmailScreen();
  sendmailFocus = 0;
  wizardSettings.installSendmailWrapper = install;
  if (startApplyStep != nullptr) startApplyStep();
}

}  // namespace

void setApplyStep(void (*applyStep)()) { startApplyStep = applyStep; }

// The height is the wrapped line counts of labels 1 to 4 plus 11 fixed rows, while the first
// vertical position is based on a height of 17. recenterSendmailScreen later centres the window on
// its real height.
void createSendmailScreen() {
  int l1 = FormatLabel::countLines(kTexts[1], 66, 2);
  int l2 = FormatLabel::countLines(kTexts[2], 66, 2);
  int l3 = FormatLabel::countLines(kTexts[3], 66, 2);
  int l4 = FormatLabel::countLines(kTexts[4], 68, 2);
  window = new Window(rootWindow, (screenHeight - 17) / 2, centredColumn(kWidth),
                      l1 + l2 + l3 + l4 + 11, kWidth);
  window->create();
  window->setTitle("Sendmail Wrapper Configuration", PAIR_SCREEN);
  window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  wattron(window->getWin(), A_BOLD);
  labels[0] = new FormatLabel(kTexts[0], 3, 1, window, 66, 2);
  // Each bullet mark goes at column 1 of the row where its label starts, with the label at column
  // 3. Each row is the previous label's row plus that label's line count.
  mvwprintw(window->getWin(), 4, 1, "* ");
  labels[1] = new FormatLabel(kTexts[1], 4, 3, window, 66, 2);
  mvwprintw(window->getWin(), 4 + l1, 1, "* ");
  labels[2] = new FormatLabel(kTexts[2], 4 + l1, 3, window, 66, 2);
  mvwprintw(window->getWin(), 4 + l1 + l2, 1, "* ");
  labels[3] = new FormatLabel(kTexts[3], 4 + l1 + l2, 3, window, 66, 2);
  labels[4] = new FormatLabel(kTexts[4], 5 + l1 + l2 + l3, 1, window, 68, 2);
  for (FormatLabel* label : labels) label->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  // Example: when every count is 1, labels 1 to 3 sit at rows 4, 5 and 6, label 4 at row 8, and
  // the buttons at rows 10 to 12 of a window 15 rows high.
  int row = 6 + l1 + l2 + l3 + l4;
  // Buttons are stored in focus order Yes, No, Back, although they sit right to left on the row.
  // Index 0 (kFocusYes) is therefore the rightmost button.
  buttons[0] = new Button(window, row, 60, 3, 6, "Yes", PAIR_BUTTON);
  buttons[1] = new Button(window, row, 32, 3, 6, "No", PAIR_BUTTON);
  buttons[2] = new Button(window, row, 3, 3, 6, "Back", PAIR_BUTTON);
  // Left hidden, so that only drawSendmailScreen makes the screen visible.
  hideSendmailScreen();
}

void showSendmailScreen() {
  window->show();
  for (FormatLabel* label : labels) label->show();
  for (Button* button : buttons) button->show();
}

void hideSendmailScreen() {
  window->hide();
  for (FormatLabel* label : labels) label->hide();
  for (Button* button : buttons) button->hide();
}

void drawSendmailScreen() {
  showSendmailScreen();
  window->draw();
  for (FormatLabel* label : labels) label->draw();
  // The button whose index equals sendmailFocus gets the focused style; the others get the plain
  // one.
  for (int i = 0; i < kButtons; ++i) styleButton(buttons[i], i == sendmailFocus);
  for (Button* button : buttons) button->draw();
  refreshPanels();
}

// Tab moves the focus to the next button, wrapping from Back (2) to Yes (0) through the modulo.
// Keys other than a press or a tab only refresh the panels. The loop also ends when currentScreen
// changes.
void runSendmailScreen() {
  prepareScreenKeys(window);
  while (currentScreen == SCREEN_SENDMAIL) {
    int following = (sendmailFocus + 1) % kButtons;
    ButtonKey key = readButtonKey(buttons[sendmailFocus], buttons[following]);
    if (key == ButtonKey::kPressed) {
      if (sendmailFocus == kFocusYes) {
        answer(1);
      } else if (sendmailFocus == kFocusNo) {
        answer(0);
      } else {
        // Back goes to the relay screen with its focus on the first element, and leaves this
        // screen's focus on Yes for the next visit.
        hideSendmailScreen();
        currentScreen = SCREEN_RELAY;
        relayFocus = 0;
        sendmailFocus = kFocusYes;
      }
      return;
    }
    if (key == ButtonKey::kTabbed) sendmailFocus = following;
    refreshPanels();
  }
}

void sendmailScreenStep() {
  drawSendmailScreen();
  runSendmailScreen();
}

void recenterSendmailScreen() {
  // Does nothing before createSendmailScreen has run. Once the window panel is centred, each label
  // and button panel is re-placed at its own getY and getX.
  if (window == nullptr) return;
  discardResizeKey(window);
  window->movePanel(centredRow(window->getHeight()), centredColumn(window->getWidth()));
  for (FormatLabel* label : labels) label->movePanel(label->getY(), label->getX());
  for (Button* button : buttons) button->movePanel(button->getY(), button->getX());
}
