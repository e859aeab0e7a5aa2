/*
 * Builds and runs the WebAdmin listener screen on a ListenerFrame, with one row per interface and
 * a port field preset to 9000. The frame's key handling calls back through kHooks, which writes
 * the selected row and the port straight into wizardSettings.webAdminChoice, so the fields and
 * that choice share one row index. OK moves on to the SMTP screen and Back goes to the aliases
 * screen. destroyWebAdminScreen frees the fields, the frame and the interface rows and clears the
 * built flag, so the next draw builds everything again.
 */
#include "setup/screens/WebAdminScreen.h"

#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/ListenerFrame.h"
#include "setup/screens/ScreenFlow.h"
#include "tui/TextField.h"

namespace {

constexpr int kPortChars = 5;

bool webAdminScreenBuilt = false;
TextField** webAdminPortFields = nullptr;
ListenerFrame frame;

const char kLoopbackQuestion[] =
    "Selecting 127.0.0.1 will enable access to WebAdmin interface \tonly from this machine "
    "and not remotely from other machines. Are you sure?";

TextField* selectedField() {
  // Indexed by the stored interface index, which must lie below interfaceCount.
  return webAdminPortFields[wizardSettings.webAdminChoice.interfaceIndex];
}

void buildWebAdminScreen() {
  webAdminScreenBuilt = true;
  // The array is sized from interfaceCount before buildInterfaceRows runs, so that count must
  // already be known.
  webAdminPortFields = new TextField*[interfaceCount];
  buildInterfaceRows();
  frame.build("Select WebAdmin Interface");
  for (int r = 0; r < interfaceCount; ++r) {
    webAdminPortFields[r] = new TextField(frame.window, portFieldRow(r), interfacePortColumn(),
                                          kPortChars, kPortChars, 1);
    webAdminPortFields[r]->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
    webAdminPortFields[r]->setText("9000");
    webAdminPortFields[r]->draw();
  }
  // Keeps the port column of the rows in the shared listenerPortColumn.
  listenerPortColumn = interfacePortColumn();
  frame.buildButtons();
}

// Leaves for the SMTP screen.
void moveOn() {
  currentScreen = SCREEN_SMTP;
  hideWebAdminScreen();
  serviceScreenFocus = 0;
}

// The list keys store the row in webAdminChoice, and OK stores the port there at once.
const ListenerHooks kHooks = {
    .focus = &webAdminFocus,
    .shown = [] { return currentScreen == SCREEN_WEBADMIN; },
    .selectRow = [](int row) { wizardSettings.webAdminChoice.interfaceIndex = row; },
    .selectedField = selectedField,
    .hide = hideWebAdminScreen,
    .takePort = [](int port) { wizardSettings.webAdminChoice.port = port; },
    .entered = [] { return wizardSettings.webAdminChoice; },
    .loopbackQuestion = [] { return kLoopbackQuestion; },
    .portBusy = handleWebAdminPortBusy,
    .accept = moveOn,
    .pressBack =
        [] {
          currentScreen = SCREEN_ALIASES;
          aliasFocus = 0;
          hideWebAdminScreen();
        },
};

}  // namespace

void showWebAdminScreen() { frame.show(webAdminPortFields, interfaceCount); }

void hideWebAdminScreen() { frame.hide(webAdminPortFields, interfaceCount); }

void drawWebAdminScreen() {
  // Builds on the first call only and redraws afterwards; either way the frame is then presented.
  if (!webAdminScreenBuilt) {
    buildWebAdminScreen();
  } else {
    frame.draw(webAdminPortFields, interfaceCount);
  }
  frame.present(kHooks, webAdminPortFields, interfaceCount);
}

void runWebAdminScreen() { frame.runKeys(kHooks); }

void handleWebAdminPortBusy() { frame.askPortBusy(kHooks); }

void webAdminScreenStep() {
  drawWebAdminScreen();
  runWebAdminScreen();
}

void recenterWebAdminScreen() {
  if (!webAdminScreenBuilt) return;
  TextField* const* sets[] = {webAdminPortFields};
  frame.recenter(kHooks, sets, 1, interfaceCount);
}

void destroyWebAdminScreen() {
  // Returns at once when nothing was built. Each field is deleted before the array that holds it,
  // and the array pointer is then nulled.
  if (!webAdminScreenBuilt) return;
  for (int r = 0; r < interfaceCount; ++r) delete webAdminPortFields[r];
  delete[] webAdminPortFields;
  webAdminPortFields = nullptr;
  frame.destroy();
  // The rows are freed one by one and the pointer is nulled, so this null test keeps a later call
  // from freeing them twice.
  if (interfaceRows != nullptr) {
    for (int r = 0; r < interfaceCount; ++r) delete[] interfaceRows[r];
    delete[] interfaceRows;
    interfaceRows = nullptr;
  }
  interfaceList.reset();
  // Cleared last, so that the next drawWebAdminScreen call builds the whole screen again.
  webAdminScreenBuilt = false;
}
