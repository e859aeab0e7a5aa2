#include "setup/Dialogs.h"

#include <cstring>
#include <curses.h>
#include <initializer_list>
#include <panel.h>

#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "tui/Button.h"
#include "tui/FormatLabel.h"
#include "tui/Window.h"

Window* pendingBox = nullptr;

namespace {

constexpr int kJustified = 2;

const char kProbeText[] = "Please wait until the port is being checked!";
const char kProbeTitle[] = "Operation pending!";

// The widgets of a box with a text and one or two buttons, alive while it is open.
struct TextBox {
  Window* window = nullptr;
  FormatLabel* text = nullptr;
  Button* first = nullptr;
  Button* second = nullptr;

  void destroy() {
    delete first;
    delete second;
    delete text;
    delete window;
    *this = TextBox{};
  }

  void moveToCentre() {
    if (window == nullptr) return;
    window->movePanel(centredRow(window->getHeight()), centredColumn(window->getWidth()));
    for (Window* widget :
         {static_cast<Window*>(text), static_cast<Window*>(first), static_cast<Window*>(second)}) {
      if (widget != nullptr) widget->movePanel(widget->getY(), widget->getX());
    }
  }
};

// The message box and the Yes/No box are re-centred on a resize, so they are known here
// while they are open.
TextBox openMessageBox;
TextBox openYesNoBox;

// Width of a message box for a text: the text and its margins, at most 60 columns.
int messageBoxWidth(const char* text) {
  int n = static_cast<int>(std::strlen(text));
  return n <= 58 ? n + 2 : 60;
}

// Builds the window and the justified text of a box `width` columns wide; the height
// follows the text's lines. Returns the number of lines.
int buildTextBox(TextBox& box, const char* text, const char* title, int width) {
  int lines = FormatLabel::countLines(text, width - 2, kJustified);
  box.window = new Window(rootWindow, (screenHeight - lines - 9) / 2, centredColumn(width),
                          lines + 9, width);
  box.window->create();
  box.window->setTitle(title, PAIR_SCREEN);
  box.window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  wattron(box.window->getWin(), A_BOLD);
  box.text = new FormatLabel(text, 3, 1, box.window, width - 2, kJustified);
  box.text->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  return lines;
}

// The curses modes of a box that reads its own keys.
void boxReadsKeys(Window* window) {
  curs_set(0);
  refreshPanels();
  cbreak();
  noecho();
  keypad(window->getWin(), TRUE);
}

// Reads the keys of a box with two buttons, `first` focused, until one is pressed; TAB
// gives the focus to the other one and draws both, `first` before `second`. True when
// `first` was pressed.
bool chooseFirst(Window* window, Button* first, Button* second) {
  bool firstFocused = true;
  for (;;) {
    int key = readKey(window->getWin());
    if (pressesButton(key)) return firstFocused;
    if (key != kKeyTab) continue;
    firstFocused = !firstFocused;
    (firstFocused ? first : second)->setStyle(PAIR_FOCUS, 1);
    (firstFocused ? second : first)->setStyle(PAIR_BUTTON, 0);
    first->draw();
    second->draw();
    refreshPanels();
  }
}

void openBoxWindow(const char* text, const char* title, int width, int height, int left) {
  savedScreen = currentScreen;
  currentScreen = SCREEN_PENDING_BOX;
  pendingBox = new Window(rootWindow, (screenHeight - height) / 2, left, height, width);
  pendingBox->create();
  pendingBox->setTitle(title, PAIR_SCREEN);
  pendingBox->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  pendingBox->draw();
  mvwprintw(pendingBox->getWin(), 3, 2, "%s", text);
  pendingBox->show();
  boxReadsKeys(pendingBox);
}

}  // namespace

void showMessageBox(const char* text, const char* title) {
  ScreenId kept = currentScreen;
  currentScreen = SCREEN_MESSAGE_BOX;
  int width = messageBoxWidth(text);
  int lines = buildTextBox(openMessageBox, text, title, width);
  openMessageBox.first =
      new Button(openMessageBox.window, lines + 4, (width - 6) / 2, 3, 6, "OK", PAIR_BUTTON);
  openMessageBox.first->setStyle(PAIR_FOCUS, 1);
  openMessageBox.first->draw();
  openMessageBox.window->draw();
  openMessageBox.text->draw();
  boxReadsKeys(openMessageBox.window);
  waitForButtonPress(openMessageBox.window);
  openMessageBox.destroy();
  currentScreen = kept;
}

int askYesNo(const char* text, const char* title) {
  ScreenId kept = currentScreen;
  currentScreen = SCREEN_YES_NO_BOX;
  int lines = buildTextBox(openYesNoBox, text, title, 62);
  Button* no = new Button(openYesNoBox.window, lines + 4, 3, 3, 6, "No", PAIR_BUTTON);
  Button* yes = new Button(openYesNoBox.window, lines + 4, 53, 3, 6, "Yes", PAIR_BUTTON);
  openYesNoBox.first = no;
  openYesNoBox.second = yes;
  no->setStyle(PAIR_FOCUS, 1);
  yes->setStyle(PAIR_BUTTON, 0);
  no->draw();
  yes->draw();
  openYesNoBox.text->draw();
  openYesNoBox.window->draw();
  boxReadsKeys(openYesNoBox.window);
  bool noChosen = chooseFirst(openYesNoBox.window, no, yes);
  openYesNoBox.destroy();
  currentScreen = kept;
  return noChosen ? 0 : 1;
}

void showPendingBox(const char* text, const char* title) {
  int n = static_cast<int>(std::strlen(text));
  int width = n + 4 < 8 ? 8 : n + 4;
  openBoxWindow(text, title, width, 7, (screenWidth - 4 - width) / 2);
}

void showApplyBox(const char* text, const char* title) {
  openBoxWindow(text, title, 60, 18, (screenWidth - 64) / 2);
}

void closePendingBox() {
  if (pendingBox != nullptr) {
    pendingBox->hide();
    delete pendingBox;
    pendingBox = nullptr;
  }
  currentScreen = savedScreen;
}

int askPortRetry(const char* text, const char* title, const char* address, int port) {
  ScreenId kept = currentScreen;
  currentScreen = SCREEN_PORT_BUSY_BOX;
  TextBox box;
  int width = messageBoxWidth(text);
  int lines = buildTextBox(box, text, title, width);
  Button* retry =
      new Button(box.window, lines + 4, (width - 6) / 2 + 20, 3, 7, "Retry", PAIR_BUTTON);
  Button* back = new Button(box.window, lines + 4, (width - 6) / 2 - 20, 3, 6, "Back", PAIR_BUTTON);
  box.first = retry;
  box.second = back;
  retry->setStyle(PAIR_FOCUS, 1);
  retry->draw();
  back->draw();
  box.window->draw();
  box.text->draw();
  boxReadsKeys(box.window);
  bool retryChosen = chooseFirst(box.window, retry, back);
  box.destroy();
  currentScreen = kept;
  if (!retryChosen) return 0;

  showPendingBox(kProbeText, kProbeTitle);
  int probe = probePort(address, port);
  closePendingBox();
  return probe != 0 ? 1 : -1;
}

void recenterOpenDialog() {
  if (currentScreen == SCREEN_MESSAGE_BOX) {
    curs_set(0);
    openMessageBox.moveToCentre();
  } else if (currentScreen == SCREEN_YES_NO_BOX) {
    curs_set(0);
    openYesNoBox.moveToCentre();
  }
}
