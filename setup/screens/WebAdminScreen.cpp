#include "setup/screens/WebAdminScreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <panel.h>
#include <string>

#include "setup/Dialogs.h"
#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/ListenerFrame.h"
#include "setup/screens/ScreenFlow.h"
#include "tui/Button.h"
#include "tui/List.h"
#include "tui/TextField.h"
#include "tui/Window.h"

namespace {

constexpr int kPortChars = 5;

bool webAdminScreenBuilt = false;
TextField** webAdminPortFields = nullptr;
ListenerFrame frame;

const char kLoopbackQuestion[] =
    "Selecting 127.0.0.1 will enable access to WebAdmin interface \tonly from this machine "
    "and not remotely from other machines. Are you sure?";

TextField* selectedField() { return webAdminPortFields[wizardSettings.webAdminChoice.interfaceIndex]; }

void buildWebAdminScreen() {
  webAdminScreenBuilt = true;
  webAdminPortFields = new TextField*[interfaceCount];
  buildInterfaceRows();
  frame.build("Select WebAdmin Interface");
  for (int r = 0; r < interfaceCount; ++r) {
    webAdminPortFields[r] =
        new TextField(frame.window, portFieldRow(r), interfacePortColumn(), kPortChars,
                      kPortChars, 1);
    webAdminPortFields[r]->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
    webAdminPortFields[r]->setText("9000");
    webAdminPortFields[r]->draw();
  }
  listenerPortColumn = interfacePortColumn();
  frame.buildButtons();
}

// Leaves for the SMTP screen.
void moveOn() {
  currentScreen = SCREEN_SMTP;
  hideWebAdminScreen();
  serviceScreenFocus = 0;
}

void backToPortField() {
  webAdminFocus = 1;
  styleButton(frame.okButton, false);
  frame.okButton->draw();
}

// The OK button: checks the port text, probes the port, asks about a loopback row.
void pressOk() {
  char* text = selectedField()->getText();
  bool number = isNumber(text);
  long value = number ? std::strtol(text, nullptr, 10) : 0;
  std::free(text);
  if (number) wizardSettings.webAdminChoice.port = static_cast<int>(value);
  if (!number || value > 65535) {
    hideWebAdminScreen();
    showMessageBox("The port must be a valid number in [0-65535] range!", "Error!");
    backToPortField();
    return;
  }
  hideWebAdminScreen();
  showPendingBox("Please wait until the port is being checked!", "Operation pending!");
  const ServicePortChoice& choice = wizardSettings.webAdminChoice;
  if (probePort(interfaceList[choice.interfaceIndex].address, choice.port) == 0) {
    handleWebAdminPortBusy();
    return;
  }
  closePendingBox();
  styleButton(frame.okButton, false);
  frame.okButton->draw();
  if (std::strncmp(interfaceRows[frame.list->getSelected()], "lo", 2) == 0) {
    hideWebAdminScreen();
    if (askYesNo(kLoopbackQuestion, "WARNING!") == 0) {
      webAdminFocus = 0;
      return;
    }
  }
  moveOn();
}

}  // namespace

void showWebAdminScreen() { frame.show(webAdminPortFields, interfaceCount); }

void hideWebAdminScreen() { frame.hide(webAdminPortFields, interfaceCount); }

void drawWebAdminScreen() {
  if (!webAdminScreenBuilt) {
    buildWebAdminScreen();
  } else {
    frame.draw(webAdminPortFields, interfaceCount);
  }
  styleButton(frame.okButton, webAdminFocus == 2);
  styleButton(frame.backButton, webAdminFocus == 3);
  frame.okButton->draw();
  frame.backButton->draw();
  showWebAdminScreen();
  if (webAdminFocus == 1) {
    top_panel(selectedField()->getPanel());
    curs_set(1);
    selectedField()->placeCursor();
  }
  refreshPanels();
}

void runWebAdminScreen() {
  frame.runKeys({&webAdminFocus, [] { return currentScreen == SCREEN_WEBADMIN; },
                 [](int row) { wizardSettings.webAdminChoice.interfaceIndex = row; },
                 selectedField, pressOk, [] {
                   currentScreen = SCREEN_ALIASES;
                   aliasFocus = 0;
                   hideWebAdminScreen();
                 }});
}

void handleWebAdminPortBusy() {
  closePendingBox();
  const ServicePortChoice& choice = wizardSettings.webAdminChoice;
  const char* address = interfaceList[choice.interfaceIndex].address;
  std::string text = portBusyText(choice.port, address);
  int answer;
  do {
    answer = askPortRetry(text.c_str(), "Warning!", address, choice.port);
  } while (answer == -1);
  if (answer == 1) {
    moveOn();
  } else {
    backToPortField();
  }
}

void webAdminScreenStep() {
  drawWebAdminScreen();
  runWebAdminScreen();
}

void recenterWebAdminScreen() {
  if (!webAdminScreenBuilt) return;
  TextField* const* sets[] = {webAdminPortFields};
  frame.recenter(sets, 1, interfaceCount);
  if (currentScreen == SCREEN_WEBADMIN && webAdminFocus == 1) {
    top_panel(selectedField()->getPanel());
  }
}

void destroyWebAdminScreen() {
  if (!webAdminScreenBuilt) return;
  for (int r = 0; r < interfaceCount; ++r) delete webAdminPortFields[r];
  delete[] webAdminPortFields;
  webAdminPortFields = nullptr;
  frame.destroy();
  if (interfaceRows != nullptr) {
    for (int r = 0; r < interfaceCount; ++r) delete[] interfaceRows[r];
    delete[] interfaceRows;
    interfaceRows = nullptr;
  }
  interfaceList.reset();
  webAdminScreenBuilt = false;
}
