/*
 * Runs one listener screen for SMTP, POP3, IMAP and WebMail, reusing a single ListenerFrame whose
 * title, port fields and selected row follow whichever of the four currentScreen names. The first
 * draw builds the frame and, for every interface row, one port field per service, drawing only
 * SMTP's. Later draws switch to the current service and redraw. The frame's shared key handling
 * calls back through kHooks, which holds the chosen row in serviceSelectedRow and the typed port
 * in enteredPort until OK stores both in the service's ServicePortChoice and advances.
 */
#include "setup/screens/ServiceScreen.h"

#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/ListenerFrame.h"
#include "setup/screens/ScreenFlow.h"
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
// One array of interfaceCount fields per service, in kServiceInfo order. activePortFields points
// at the current service's array, so the two tables must keep the same order.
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

// Resolves the current service's member pointer against the global wizardSettings; on SCREEN_POP3,
// for example, it yields wizardSettings.pop3Choice.
ServicePortChoice& currentChoice() { return wizardSettings.*(currentService().choice); }

// Requires activePortFields to be set and serviceSelectedRow to be below interfaceCount.
TextField* selectedField() { return activePortFields[serviceSelectedRow]; }

// interfaceCount must already hold its final value here, because the four arrays are sized before
// buildInterfaceRows runs. The first build is always titled and filled for SMTP;
// switchToCurrentService runs only on later draws.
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
      // Only SMTP's fields are drawn here; the other services' fields stay hidden until their
      // screen is switched to.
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
  // The pointer difference gives the service's index in kServiceInfo, which picks its array of
  // fields.
  activePortFields = servicePortFields[&info - kServiceInfo];
  // Restores the list selection from the stored choice, then reads it back, so serviceSelectedRow
  // holds whatever row the list accepted.
  frame.list->setSelected(currentChoice().interfaceIndex);
  serviceSelectedRow = frame.list->getSelected();
}

// Resets both this screen's focus and the services selection focus, so the next screen starts on
// its first element.
void moveOn() {
  currentScreen = nextScreen(currentScreen);
  serviceScreenFocus = 0;
  servicesSelectionFocus = 0;
  hideServiceScreen();
}

bool isServiceScreen(ScreenId code) {
  return code == SCREEN_SMTP || code == SCREEN_POP3 || code == SCREEN_IMAP ||
         code == SCREEN_WEBMAIL;
}

// The list keys store the row in serviceSelectedRow; OK stores it as the service's row
// before it tests the port, and the port only once it is taken.
const ListenerHooks kHooks = {
    .focus = &serviceScreenFocus,
    .shown = [] { return isServiceScreen(currentScreen); },
    .selectRow = [](int row) { serviceSelectedRow = row; },
    .selectedField = selectedField,
    .hide = hideServiceScreen,
    .takeRow = [] { currentChoice().interfaceIndex = serviceSelectedRow; },
    .takePort = [](int port) { enteredPort = port; },
    .entered =
        [] {
          // Pairs the row and port that are not yet stored, so that the frame can test them before
          // accept commits them.
          return ServicePortChoice{serviceSelectedRow, enteredPort};
        },
    .loopbackQuestion = [] { return currentService().loopbackQuestion; },
    .portBusy = handleServicePortBusy,
    .accept =
        [] {
          // Commits both values to the current service's choice, then leaves for the next screen.
          ServicePortChoice& choice = currentChoice();
          choice.interfaceIndex = serviceSelectedRow;
          choice.port = enteredPort;
          moveOn();
        },
    .pressBack =
        [] {
          // Goes to the screen before this service and resets webAdminFocus as well as this
          // screen's focus.
          currentScreen = previousScreen(currentScreen);
          webAdminFocus = 0;
          serviceScreenFocus = 0;
          hideServiceScreen();
        },
};

}  // namespace

void showServiceScreen() { frame.show(activePortFields, interfaceCount); }

void hideServiceScreen() { frame.hide(activePortFields, interfaceCount); }

void drawServiceScreen() {
  // Builds on the first call only. Afterwards it switches to the current service and redraws;
  // either way the frame is then presented.
  if (!serviceScreenBuilt) {
    buildServiceScreen();
  } else {
    switchToCurrentService();
    frame.draw(activePortFields, interfaceCount);
  }
  frame.present(kHooks, activePortFields, interfaceCount);
}

void runServiceScreen() { frame.runKeys(kHooks); }

void handleServicePortBusy() { frame.askPortBusy(kHooks); }

void serviceScreenStep() {
  drawServiceScreen();
  runServiceScreen();
}

void recenterServiceScreen() {
  if (!serviceScreenBuilt) return;
  // All four field sets go to the frame, so the hidden services' fields move together with the
  // visible ones.
  TextField* const* sets[kServices] = {servicePortFields[0], servicePortFields[1],
                                       servicePortFields[2], servicePortFields[3]};
  frame.recenter(kHooks, sets, kServices, interfaceCount);
}
