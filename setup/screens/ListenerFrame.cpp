/*
 * Gives the WebAdmin and service listener screens one shared frame. buildInterfaceRows turns
 * interfaceList into aligned row texts and column widths, build makes the window, labels and list
 * from them, the screen adds its port fields, and buildButtons then places OK and Back. At run
 * time present draws the frame for the current focus, and runKeys moves focus through the list,
 * port field, OK and Back, calling back into the screen through ListenerHooks. OK passes through
 * pressOk, which tests and probes the port before the screen's accept.
 */
#include "setup/screens/ListenerFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <panel.h>

#include "setup/Dialogs.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/ScreenKeys.h"
#include "tui/Button.h"
#include "tui/Label.h"
#include "tui/List.h"
#include "tui/TextField.h"
#include "tui/Window.h"

// Built at most once and shared by both listener screens; destroy does not free it.
char** interfaceRows = nullptr;
// Set by buildButtons from the window's size and read again by recenter, so the buttons return to
// the same spots after a resize.
int listenerButtonRow = 0;
int listenerOkColumn = 0;
int listenerBackColumn = 0;
int listenerPortColumn = 0;

namespace {

// isNumber refuses signs, so 0 is the lowest value pressOk can see and only this upper end is
// tested.
constexpr long kHighestPort = 65535;

// The focus indices of a listener screen (ListenerHooks::focus), in TAB order.
constexpr int kFocusList = 0;
constexpr int kFocusPort = 1;
constexpr int kFocusOk = 2;
constexpr int kFocusBack = 3;

// Filled by buildInterfaceRows; the window width and the port column are derived from them, so
// those helpers rely on it having run.
int longestName = 0;     // N
int longestAddress = 0;  // A

}  // namespace

int portFieldRow(int row) { return 4 + row; }

std::string portBusyText(int port, const char* address) {
  return "There is already an application that binds the " + std::to_string(port) +
         " port on the selected interface " + address +
         ". Please stop that application and remove it from the automatic startup daemons "
         "at boot. More information about stopping common applications can be found in "
         "the " +
         removeOthersPath + " document.";
}

// A sign, a space or an empty text fails; leading zeros pass, so "0080" is later read as 80.
bool isNumber(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// Returns at once once built, so the widths stay those of the first build. Each buffer holds both
// padded columns, the 3 characters of " : " and the NUL: a 4-character name and a 12-character
// address give 20 bytes.
void buildInterfaceRows() {
  if (interfaceRows != nullptr) return;
  longestName = 0;
  longestAddress = 0;
  for (int r = 0; r < interfaceCount; ++r) {
    longestName = std::max(longestName, static_cast<int>(std::strlen(interfaceList[r].name)));
    longestAddress =
        std::max(longestAddress, static_cast<int>(std::strlen(interfaceList[r].address)));
  }
  interfaceRows = new char*[interfaceCount];
  for (int r = 0; r < interfaceCount; ++r) {
    size_t size = static_cast<size_t>(longestName + longestAddress + 4);
    interfaceRows[r] = new char[size];
    std::snprintf(interfaceRows[r], size, "%-*s : %-*s", longestName, interfaceList[r].name,
                  longestAddress, interfaceList[r].address);
  }
}

// With N = 4 and A = 12 the width is 32 and the port column 24, leaving columns 20 to 23 free
// after a row text that starts at column 1 and ends at column 19.
int listenerWindowWidth() {
  int width = longestName + longestAddress + 16;
  return width > 27 ? width : 27;
}

int interfacePortColumn() { return longestName + longestAddress + 8; }

// Two interfaces give height 11: list rows 4 and 5, and buttonsBuild puts the 3-row buttons at
// height - 4, on rows 7 to 9, above the border on row 10.
void ListenerFrame::build(const char* title) {
  int height = interfaceCount + 9;
  int width = listenerWindowWidth();
  window = new Window(rootWindow, centredRow(height), centredColumn(width), height, width);
  window->create();
  window->setTitle(title, PAIR_SCREEN);
  window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  window->draw();
  interfaceLabel = new Label(window, 3, 1, "Interface:");
  interfaceLabel->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  interfaceLabel->draw();
  portLabel = new Label(window, 3, interfacePortColumn(), "Port:");
  portLabel->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  portLabel->draw();
  list = new List(window, interfaceCount, const_cast<const char**>(interfaceRows), 4, 1,
                  PAIR_SCREEN, PAIR_FOCUS);
  list->draw();
}

void ListenerFrame::buildButtons() {
  int height = window->getHeight();
  int width = window->getWidth();
  listenerButtonRow = height - 4;
  listenerOkColumn = width - 8;
  listenerBackColumn = 2;
  okButton = new Button(window, listenerButtonRow, listenerOkColumn, 3, 6, "OK", PAIR_BUTTON);
  backButton = new Button(window, listenerButtonRow, listenerBackColumn, 3, 6, "Back", PAIR_BUTTON);
  okButton->draw();
  backButton->draw();
}

void ListenerFrame::show(TextField* const* fields, int count) {
  window->show();
  interfaceLabel->show();
  portLabel->show();
  okButton->show();
  backButton->show();
  for (int i = 0; i < count; ++i) fields[i]->show();
  list->show();
  curs_set(0);
}

void ListenerFrame::hide(TextField* const* fields, int count) {
  window->hide();
  interfaceLabel->hide();
  portLabel->hide();
  list->hide();
  okButton->hide();
  backButton->hide();
  for (int i = 0; i < count; ++i) fields[i]->hide();
}

void ListenerFrame::draw(TextField* const* fields, int count) {
  window->draw();
  interfaceLabel->draw();
  portLabel->draw();
  list->draw();
  for (int i = 0; i < count; ++i) fields[i]->draw();
}

// Only the window gets a new terminal position; each other panel is moved to its own stored
// coordinates, so it follows the window. Every given field set moves, not only the shown screen's,
// since both screens share one layout.
void ListenerFrame::recenter(const ListenerHooks& hooks, TextField* const* const* fieldSets,
                             int setCount, int fieldCount) {
  if (window == nullptr) return;
  discardResizeKey(window);
  window->movePanel(centredRow(window->getHeight()), centredColumn(window->getWidth()));
  interfaceLabel->movePanel(interfaceLabel->getY(), interfaceLabel->getX());
  portLabel->movePanel(portLabel->getY(), portLabel->getX());
  list->movePanel(list->getY(), list->getX());
  for (int s = 0; s < setCount; ++s) {
    for (int r = 0; r < fieldCount; ++r) {
      fieldSets[s][r]->movePanel(portFieldRow(r), listenerPortColumn);
    }
  }
  okButton->movePanel(listenerButtonRow, listenerOkColumn);
  backButton->movePanel(listenerButtonRow, listenerBackColumn);
  // Raising a panel also shows it: only the focused field of the shown screen.
  if (hooks.shown() && *hooks.focus == kFocusPort) top_panel(hooks.selectedField()->getPanel());
}

void ListenerFrame::present(const ListenerHooks& hooks, TextField* const* fields, int count) {
  styleButton(okButton, *hooks.focus == kFocusOk);
  styleButton(backButton, *hooks.focus == kFocusBack);
  okButton->draw();
  backButton->draw();
  show(fields, count);
  // show put the list last, so the focused port field is raised above it before the cursor goes
  // into it.
  if (*hooks.focus == kFocusPort) {
    top_panel(hooks.selectedField()->getPanel());
    curs_set(1);
    hooks.selectedField()->placeCursor();
  }
  refreshPanels();
}

// While the list has focus, each key passes the highlighted row to selectRow, so selectedField
// names that row's field when TAB or Enter moves focus on. Both button presses end the loop.
void ListenerFrame::runKeys(const ListenerHooks& hooks) {
  prepareScreenKeys(window);
  int& focus = *hooks.focus;
  while (hooks.shown()) {
    switch (focus) {
      case kFocusList: {
        list->placeCursor();
        int key = readKey(list->getWin());
        if (leavesField(key)) {
          focus = kFocusPort;
          hooks.selectRow(list->getSelected());
          hooks.selectedField()->placeCursor();
          top_panel(hooks.selectedField()->getPanel());
          curs_set(1);
        } else {
          list->handleKey(key);
          hooks.selectRow(list->getSelected());
        }
        refreshPanels();
        break;
      }
      case kFocusPort:
        if (readFieldKey(hooks.selectedField())) {
          focus = kFocusOk;
          curs_set(0);
          styleButton(okButton, true);
          okButton->draw();
          refreshPanels();
        }
        break;
      case kFocusOk: {
        ButtonKey ok = readButtonKey(okButton, backButton);
        if (ok == ButtonKey::kPressed) {
          pressOk(hooks);
          return;
        }
        if (ok == ButtonKey::kTabbed) focus = kFocusBack;
        refreshPanels();
        break;
      }
      default: {
        ButtonKey back = readButtonKey(backButton, nullptr);
        if (back == ButtonKey::kPressed) {
          styleButton(backButton, false);
          backButton->draw();
          hooks.pressBack();
          return;
        }
        if (back == ButtonKey::kTabbed) focus = kFocusList;
        refreshPanels();
        break;
      }
    }
  }
}

// The text is freed here with free. "8080" is stored and probed, "80a" stores nothing and shows
// the range error, and "70000" reaches takePort before it is rejected.
void ListenerFrame::pressOk(const ListenerHooks& hooks) {
  char* text = hooks.selectedField()->getText();
  if (hooks.takeRow != nullptr) hooks.takeRow();
  bool number = isNumber(text);
  long value = number ? std::strtol(text, nullptr, 10) : 0;
  std::free(text);
  if (number) hooks.takePort(static_cast<int>(value));
  if (!number || value > kHighestPort) {
    hooks.hide();
    showMessageBox("The port must be a valid number in [0-65535] range!", "Error!");
    backToPortField(hooks);
    return;
  }
  hooks.hide();
  showPendingBox("Please wait until the port is being checked!", "Operation pending!");
  ServicePortChoice entered = hooks.entered();
  // A result of 0 means the port is taken; the pending box stays open here, and askPortBusy closes
  // it first.
  if (probePort(interfaceList[entered.interfaceIndex].address, entered.port) == 0) {
    hooks.portBusy();
    return;
  }
  closePendingBox();
  styleButton(okButton, false);
  okButton->draw();
  // The row text begins with the interface name, so any name starting with "lo" gets the question;
  // an answer of 0 sends focus to the list without accepting.
  if (std::strncmp(interfaceRows[list->getSelected()], "lo", 2) == 0) {
    hooks.hide();
    if (askYesNo(hooks.loopbackQuestion(), "WARNING!") == 0) {
      *hooks.focus = kFocusList;
      return;
    }
  }
  hooks.accept();
}

// An answer of -1 shows the same box again; 1 accepts, and any other answer returns to the port
// field.
void ListenerFrame::askPortBusy(const ListenerHooks& hooks) {
  closePendingBox();
  ServicePortChoice entered = hooks.entered();
  const char* address = interfaceList[entered.interfaceIndex].address;
  std::string text = portBusyText(entered.port, address);
  int answer;
  do {
    answer = askPortRetry(text.c_str(), "Warning!", address, entered.port);
  } while (answer == -1);
  if (answer == 1) {
    hooks.accept();
  } else {
    backToPortField(hooks);
  }
}

void ListenerFrame::backToPortField(const ListenerHooks& hooks) {
  *hooks.focus = kFocusPort;
  styleButton(okButton, false);
  okButton->draw();
}

// The port fields belong to the screens. Resetting every member to null lets recenter's window
// test skip a destroyed frame.
void ListenerFrame::destroy() {
  delete okButton;
  delete backButton;
  delete list;
  delete portLabel;
  delete interfaceLabel;
  delete window;
  *this = ListenerFrame{};
}
