/*
 * Builds and runs the relay networks screen on a ChoiceFrame, with one check-list row per
 * relayNetworkList entry. Next goes to the sendmail screen and Back to the screen previousScreen
 * names. Each button hides the screen and resets relayFocus itself, since relayScreenStep does not
 * hide it.
 */
#include "setup/screens/RelayScreen.h"

#include <curses.h>
#include <panel.h>
#include <string>
#include <vector>

#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/ChoiceFrame.h"
#include "setup/screens/ScreenFlow.h"
#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/FormatLabel.h"
#include "tui/Window.h"

ChoiceList* relayChoiceList = nullptr;

namespace {

constexpr int kWidth = 60;
const char kText[] =
    "Please select the networks which are allowed to relay mails through ZUVANE, without "
    "requiring authentication:";

// Holds the strings behind the pointers given to ChoiceList, because the pointer vector in
// createRelayScreen is local.
std::vector<std::string> relayItems;
ChoiceFrame frame;

void pressNext() {
  hideRelayScreen();
  currentScreen = SCREEN_SENDMAIL;
  relayFocus = 0;
}

void pressBack() {
  hideRelayScreen();
  currentScreen = previousScreen(SCREEN_RELAY);
  relayFocus = 0;
}

}  // namespace

void createRelayScreen() {
  int count = relayNetworkCount;
  for (int i = 0; i < count; ++i) {
    relayItems.push_back(relayNetworkList[i].address + "/" + relayNetworkList[i].netmask);
  }
  // With 2 networks and 3 text lines the window is 14 rows, the list is on rows 6 and 7, and the
  // buttons are on rows 9 to 11. With no network no list is made, and frame.list is null.
  int lines = FormatLabel::countLines(kText, kWidth - 2, 2);
  frame.build("Relay Configuration", kText, count + lines + 9, kWidth);
  if (count > 0) {
    std::vector<const char*> items;
    for (const std::string& item : relayItems) items.push_back(item.c_str());
    relayChoiceList = new ChoiceList(frame.window, count, items.data(), nullptr, lines + 3, 1,
                                     PAIR_SCREEN, PAIR_FOCUS);
  }
  frame.list = relayChoiceList;
  frame.nextButton =
      new Button(frame.window, count + lines + 4, kWidth - 11, 3, 6, "Next", PAIR_BUTTON);
  frame.backButton = new Button(frame.window, count + lines + 4, 3, 3, 6, "Back", PAIR_BUTTON);
  hideRelayScreen();
}

void showRelayScreen() { frame.show(); }

void hideRelayScreen() { frame.hide(); }

void drawRelayScreen() { frame.draw(relayFocus); }

void runRelayScreen() { frame.runKeys(SCREEN_RELAY, &relayFocus, pressNext, pressBack); }

void relayScreenStep() {
  drawRelayScreen();
  runRelayScreen();
}

void recenterRelayScreen() {
  if (frame.window == nullptr) return;
  frame.recenter(centredRow(frame.window->getHeight()));
}
