/*
 * Builds and runs the relay networks screen: one check list entry per relay network, written as
 * address/netmask, with Next and Back buttons under it. createRelayScreen builds everything and
 * leaves it hidden; relayScreenStep draws it, then reads keys until Next or Back sets
 * currentScreen to another screen. The shared focus value decides which control reads keys and
 * which button is drawn focused, and TAB cycles it from the list to Next, to Back, and back to the
 * list. On a host without relay networks there is no list, and the screen frame itself reads the
 * keys.
 */
#include "setup/RelayScreen.h"

#include <curses.h>
#include <panel.h>
#include <string>
#include <vector>

#include "setup/SendmailScreen.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardMain.h"
#include "setup/WizardState.h"
#include "setup/zuv_help.h"
#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/FormatLabel.h"
#include "tui/Window.h"

// 0 is the check list (or the frame when there is none), 1 is Next, and any other value is Back.
// It is reset to 0 on leaving, so the screen opens on the list again.
int relayFocus = 0;
// Null when relayNetworkCount is 0; every use checks for that.
ChoiceList* relayChoiceList = nullptr;

namespace {

constexpr int kWidth = 60;
const char kText[] =
    "Please select the networks which are allowed to relay mails through ZUVANE, without "
    "requiring authentication:";

// The address/netmask texts; the check list is built from pointers into these strings.
std::vector<std::string> relayItems;
Window* window = nullptr;
FormatLabel* text = nullptr;
Button* nextButton = nullptr;
Button* backButton = nullptr;

std::vector<Window*> widgets() {
  std::vector<Window*> all = {window, text};
  if (relayChoiceList != nullptr) all.push_back(relayChoiceList);
  all.push_back(nextButton);
  all.push_back(backButton);
  return all;
}

// The window that reads keys while the check list has the focus: the list, or the screen
// itself on a host without relay networks (TAB then moves on to Next).
WINDOW* listKeyWindow() {
  return relayChoiceList != nullptr ? relayChoiceList->getWin() : window->getWin();
}

}  // namespace

void createRelayScreen() {
  int count = relayNetworkCount;
  for (int i = 0; i < count; ++i) {
    relayItems.push_back(relayNetworkList[i].address + "/" + relayNetworkList[i].netmask);
  }
  int lines = FormatLabel::countLines(kText, kWidth - 2, 2);
  // The height leaves rows for the text, one row per network, the buttons and the border. For
  // example, 3 networks and 2 text lines give 14 rows, with the list starting at row 5 and the
  // buttons at row 9.
  window = new Window(rootWindow, (screenHeight - 17) / 2, centredColumn(kWidth),
                      count + lines + 9, kWidth);
  window->create();
  window->setTitle("Relay Configuration", PAIR_SCREEN);
  window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  wattron(window->getWin(), A_BOLD);
  text = new FormatLabel(kText, 3, 1, window, kWidth - 2, 2);
  text->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  if (count > 0) {
    std::vector<const char*> items;
    for (const std::string& item : relayItems) items.push_back(item.c_str());
    relayChoiceList = new ChoiceList(window, count, items.data(), nullptr, lines + 3, 1,
                                     PAIR_SCREEN, PAIR_FOCUS);
  }
  nextButton = new Button(window, count + lines + 4, kWidth - 11, 3, 6, "Next", PAIR_BUTTON);
  backButton = new Button(window, count + lines + 4, 3, 3, 6, "Back", PAIR_BUTTON);
  // Built hidden; drawRelayScreen shows it.
  hideRelayScreen();
}

void showRelayScreen() {
  for (Window* w : widgets()) w->show();
}

void hideRelayScreen() {
  for (Window* w : widgets()) w->hide();
}

void drawRelayScreen() {
  showRelayScreen();
  window->draw();
  text->draw();
  styleButton(nextButton, relayFocus == 1);
  styleButton(backButton, relayFocus == 2);
  nextButton->draw();
  backButton->draw();
  if (relayChoiceList != nullptr) relayChoiceList->draw();
  refreshPanels();
}

void runRelayScreen() {
  noecho();
  keypad(window->getWin(), TRUE);
  nodelay(stdscr, TRUE);
  while (currentScreen == SCREEN_RELAY) {
    int key;
    switch (relayFocus) {
      case 0:
        if (relayChoiceList != nullptr) relayChoiceList->placeCursor();
        key = readKey(listKeyWindow());
        // TAB moves the focus to Next and hides the cursor. Any other key goes to the list, or is
        // dropped when there is no list.
        if (key == 9) {
          styleButton(nextButton, true);
          nextButton->draw();
          curs_set(0);
          relayFocus = 1;
        } else if (relayChoiceList != nullptr) {
          relayChoiceList->handleKey(key);
        }
        refreshPanels();
        break;
      case 1:
        nextButton->placeCursor();
        key = readKey(nextButton->getWin());
        if (key == 10 || key == 32) {
          hideRelayScreen();
          currentScreen = SCREEN_SENDMAIL;
          relayFocus = 0;
          return;
        }
        if (key == 9) {
          styleButton(nextButton, false);
          styleButton(backButton, true);
          nextButton->draw();
          backButton->draw();
          relayFocus = 2;
          refreshPanels();
        }
        break;
      default:
        backButton->placeCursor();
        key = readKey(backButton->getWin());
        if (key == 10 || key == 32) {
          hideRelayScreen();
          // Back goes to whichever screen previousScreen gives for this one.
          currentScreen = previousScreen(SCREEN_RELAY);
          relayFocus = 0;
          return;
        }
        if (key == 9) {
          styleButton(backButton, false);
          backButton->draw();
          relayFocus = 0;
          refreshPanels();
        }
        break;
    }
  }
}

void relayScreenStep() {
  drawRelayScreen();
  runRelayScreen();
}

void recenterRelayScreen() {
  if (window == nullptr) return;
  discardResizeKey(window);
  window->movePanel(centredRow(window->getHeight()), centredColumn(window->getWidth()));
  for (Window* w : widgets()) {
    if (w != window) w->movePanel(w->getY(), w->getX());
  }
}
