#include "setup/screens/ServiceScreen.h"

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
constexpr int kServices = 4;

// What differs between the four services.
struct ServiceInfo {
  ScreenId screen;
  const char* title;
  const char* startPort;
  ServicePortChoice WizardSettings::*choice;
  const char* loopbackQuestion;
};

const ServiceInfo kServiceInfo[kServices] = {
    {SCREEN_SMTP, "Select SMTP Interface", "25", &WizardSettings::smtpChoice,
     "Selecting 127.0.0.1 will enable access to SMTP service \tonly from this machine and "
     "not remotely from other machines. Are you sure?"},
    {SCREEN_POP3, "Select POP3 Interface", "110", &WizardSettings::pop3Choice,
     "Selecting 127.0.0.1 will enable access to POP3 service\tonly from this machine and not "
     "remotely from other machines. Are you sure?"},
    {SCREEN_IMAP, "Select IMAP Interface", "143", &WizardSettings::imapChoice,
     "Selecting 127.0.0.1 will enable access to IMAP service \tonly from this machine and "
     "not remotely from other machines. Are you sure?"},
    {SCREEN_WEBMAIL, "Select WebMail Interface", "80", &WizardSettings::webMailChoice,
     "Selecting 127.0.0.1 will enable access to WebMail service \tonly from this machine and "
     "not remotely from other machines. Are you sure?"},
};

bool serviceScreenBuilt = false;
TextField** servicePortFields[kServices] = {};
TextField** activePortFields = nullptr;
ListenerFrame frame;
int serviceSelectedRow = 0;
int enteredPort = 0;

// The service that currentScreen names (SMTP when it names none of the four).
const ServiceInfo& currentService() {
  for (const ServiceInfo& info : kServiceInfo) {
    if (info.screen == currentScreen) return info;
  }
  return kServiceInfo[0];
}

ServicePortChoice& currentChoice() { return wizardSettings.*(currentService().choice); }

TextField* selectedField() { return activePortFields[serviceSelectedRow]; }

void buildServiceScreen() {
  serviceScreenBuilt = true;
  for (TextField**& set : servicePortFields) set = new TextField*[interfaceCount];
  buildInterfaceRows();
  frame.build(kServiceInfo[0].title);
  for (int r = 0; r < interfaceCount; ++r) {
    for (int s = 0; s < kServices; ++s) {
      TextField* field = new TextField(frame.window, portFieldRow(r), interfacePortColumn(),
                                       kPortChars, kPortChars, 1);
      field->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
      field->setText(kServiceInfo[s].startPort);
      if (s == 0) {
        field->draw();
      } else {
        field->hide();
      }
      servicePortFields[s][r] = field;
    }
  }
  activePortFields = servicePortFields[0];
  frame.buildButtons();
  serviceSelectedRow = 0;
}

// Switches the screen to the service that currentScreen names.
void switchToCurrentService() {
  const ServiceInfo& info = currentService();
  frame.window->setTitle(info.title, PAIR_SCREEN);
  activePortFields = servicePortFields[&info - kServiceInfo];
  frame.list->setSelected(currentChoice().interfaceIndex);
  serviceSelectedRow = frame.list->getSelected();
}

void moveOn() {
  currentScreen = nextScreen(currentScreen);
  serviceScreenFocus = 0;
  servicesSelectionFocus = 0;
  hideServiceScreen();
}

void backToPortField() {
  serviceScreenFocus = 1;
  styleButton(frame.okButton, false);
  frame.okButton->draw();
}

void pressOk() {
  char* text = selectedField()->getText();
  ServicePortChoice& choice = currentChoice();
  choice.interfaceIndex = serviceSelectedRow;
  const char* question = currentService().loopbackQuestion;
  bool number = isNumber(text);
  long value = number ? std::strtol(text, nullptr, 10) : 0;
  std::free(text);
  if (!number || value > 65535) {
    hideServiceScreen();
    showMessageBox("The port must be a valid number in [0-65535] range!", "Error!");
    backToPortField();
    return;
  }
  enteredPort = static_cast<int>(value);
  hideServiceScreen();
  showPendingBox("Please wait until the port is being checked!", "Operation pending!");
  if (probePort(interfaceList[serviceSelectedRow].address, enteredPort) == 0) {
    handleServicePortBusy();
    return;
  }
  closePendingBox();
  styleButton(frame.okButton, false);
  frame.okButton->draw();
  if (std::strncmp(interfaceRows[frame.list->getSelected()], "lo", 2) == 0) {
    hideServiceScreen();
    if (askYesNo(question, "WARNING!") == 0) {
      serviceScreenFocus = 0;
      return;
    }
  }
  choice.interfaceIndex = frame.list->getSelected();
  choice.port = enteredPort;
  moveOn();
}

}  // namespace

void showServiceScreen() { frame.show(activePortFields, interfaceCount); }

void hideServiceScreen() { frame.hide(activePortFields, interfaceCount); }

void drawServiceScreen() {
  if (!serviceScreenBuilt) {
    buildServiceScreen();
  } else {
    switchToCurrentService();
    frame.draw(activePortFields, interfaceCount);
  }
  styleButton(frame.okButton, serviceScreenFocus == 2);
  styleButton(frame.backButton, serviceScreenFocus == 3);
  frame.okButton->draw();
  frame.backButton->draw();
  showServiceScreen();
  if (serviceScreenFocus == 1) {
    top_panel(selectedField()->getPanel());
    curs_set(1);
    selectedField()->placeCursor();
  }
  refreshPanels();
}

static bool isServiceScreen(ScreenId code) {
  return code == SCREEN_SMTP || code == SCREEN_POP3 || code == SCREEN_IMAP ||
         code == SCREEN_WEBMAIL;
}

void runServiceScreen() {
  frame.runKeys({&serviceScreenFocus, [] { return isServiceScreen(currentScreen); },
                 [](int row) { serviceSelectedRow = row; }, selectedField, pressOk, [] {
                   currentScreen = previousScreen(currentScreen);
                   webAdminFocus = 0;
                   serviceScreenFocus = 0;
                   hideServiceScreen();
                 }});
}

void handleServicePortBusy() {
  closePendingBox();
  const char* address = interfaceList[serviceSelectedRow].address;
  std::string text = portBusyText(enteredPort, address);
  int answer;
  do {
    answer = askPortRetry(text.c_str(), "Warning!", address, enteredPort);
  } while (answer == -1);
  if (answer == 1) {
    ServicePortChoice& choice = currentChoice();
    choice.interfaceIndex = serviceSelectedRow;
    choice.port = enteredPort;
    moveOn();
  } else {
    backToPortField();
  }
}

void serviceScreenStep() {
  drawServiceScreen();
  runServiceScreen();
}

void recenterServiceScreen() {
  if (!serviceScreenBuilt) return;
  TextField* const* sets[kServices] = {servicePortFields[0], servicePortFields[1],
                                       servicePortFields[2], servicePortFields[3]};
  frame.recenter(sets, kServices, interfaceCount);
  if (isServiceScreen(currentScreen) && serviceScreenFocus == 1) {
    top_panel(selectedField()->getPanel());
  }
}
