// zuvsetup: the full-screen wizard that configures a freshly installed mail server.
// Layers of setup/, each building on those before it, never on a later one: ops/ (server
// side, no curses), the terminal layer in setup/ itself, screens/, WizardMain with
// ApplyStep, and this main (kept so by scripts/check-layers.py).
#include <cstdio>
#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include "setup/Dialogs.h"
#include "setup/SecretText.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardMain.h"
#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/DomainScreen.h"
#include "setup/screens/PasswordScreen.h"
#include "setup/screens/RelayScreen.h"
#include "setup/screens/SendmailScreen.h"
#include "setup/screens/ServicesSelectionScreen.h"
#include "tui/Window.h"

int main() {
  forbidCoreFiles();
  registerWizardHooks();
  installSignalHandlers();

  interfaceList = interfaces(interfaceCount);
  if (interfaceList == nullptr) {
    // Without the interface table the wizard still offers the "all" row.
    interfaceList = std::make_unique<interf_addr[]>(1);
    std::snprintf(interfaceList[0].name, sizeof interfaceList[0].name, "all");
    std::snprintf(interfaceList[0].address, sizeof interfaceList[0].address, "0.0.0.0");
    interfaceCount = 1;
  }
  relayNetworkList = relayNetworks(relayNetworkCount);
  (void)initOsPaths();  // when uname fails, the Linux paths stay
  std::snprintf(readmePath, sizeof readmePath, "%sREADME", getDocDir());
  std::snprintf(removeOthersPath, sizeof removeOthersPath, "%sREMOVE-OTHERS.txt", getDocDir());

  if (initscr() == nullptr) {
    std::printf("You must install ncurses library\n");
    return 1;
  }
  setTerminalActive(true);
  start_color();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  checkTerminalSize();
  init_pair(PAIR_FOCUS, COLOR_WHITE, COLOR_BLACK);
  init_pair(PAIR_SCREEN, COLOR_WHITE, COLOR_BLUE);
  init_pair(PAIR_BUTTON, COLOR_BLACK, COLOR_RED);
  drawHeader();
  rootWindow = new Window(stdscr, nullptr);

  int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) {
    close(STDERR_FILENO);
    dup2(devNull, STDERR_FILENO);
    if (devNull != STDERR_FILENO) close(devNull);
  }

  if (getuid() != 0 || getgid() != 0) {
    showMessageBox("You MUST be a superuser to run this program!", "Error!");
    delete rootWindow;
    rootWindow = nullptr;
    endwin();
    setTerminalActive(false);
    return 1;
  }

  createPasswordScreen();
  createDomainScreen();
  createServicesSelection();
  createSendmailScreen();
  createRelayScreen();

  while (currentScreen != SCREEN_FINISHED) screenHandlers[currentScreen]();

  endwin();
  restoreTerminalModes();
  setTerminalActive(false);
  printSummary();
  destroyAllWidgets();
  wipeSecret(wizardSettings.adminPassword, sizeof wizardSettings.adminPassword);
  wipeSecret(wizardSettings.postmasterPassword, sizeof wizardSettings.postmasterPassword);
  return 0;
}
