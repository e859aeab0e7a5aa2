#include "setup/WizardMain.h"

#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <initializer_list>
#include <panel.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "setup/screens/AliasScreen.h"
#include "setup/ApplyStep.h"
#include "setup/Dialogs.h"
#include "setup/screens/DomainScreen.h"
#include "setup/screens/PasswordScreen.h"
#include "setup/screens/RelayScreen.h"
#include "setup/SecretText.h"
#include "setup/screens/SendmailScreen.h"
#include "setup/ops/ServerControl.h"
#include "setup/screens/ServiceScreen.h"
#include "setup/screens/ServicesSelectionScreen.h"
#include "setup/TerminalEvents.h"
#include "setup/screens/WebAdminScreen.h"
#include "setup/ops/zuv_help.h"
#include "tui/Window.h"

const ScreenHandler screenHandlers[11] = {
    passwordScreenStep,    domainScreenStep,  aliasScreenStep,  webAdminScreenStep,
    serviceScreenStep,     servicesSelectionStep, serviceScreenStep, serviceScreenStep,
    serviceScreenStep,     relayScreenStep,   sendmailScreenStep,
};

namespace {

const char kAbortText[] = "\nZUVANE Configuration Wizard Aborted!";

// Wipes the passwords held in the settings before the program ends.
void forgetPasswords() {
  wipeSecret(wizardSettings.adminPassword, sizeof wizardSettings.adminPassword);
  wipeSecret(wizardSettings.postmasterPassword, sizeof wizardSettings.postmasterPassword);
}

// The size of the terminal as the kernel has it now.
bool terminalSize(int& rows, int& columns) {
  winsize size{};
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows = size.ws_row;
      columns = size.ws_col;
      return true;
    }
  }
  return false;
}

}  // namespace

ScreenId nextScreen(ScreenId code) {
  if (code == SCREEN_SMTP) return SCREEN_SERVICES;
  for (int i = code - SCREEN_SERVICES; i < 3; ++i) {
    if (i >= 0 && wizardSettings.enabledServices[i]) return static_cast<ScreenId>(SCREEN_POP3 + i);
  }
  return SCREEN_RELAY;
}

ScreenId previousScreen(ScreenId code) {
  if (code == SCREEN_SMTP) return SCREEN_WEBADMIN;
  for (int i = code - SCREEN_IMAP; i >= 0; --i) {
    if (i < 3 && wizardSettings.enabledServices[i]) return static_cast<ScreenId>(SCREEN_POP3 + i);
  }
  return SCREEN_SERVICES;
}

void drawHeader() {
  int height = getmaxy(stdscr);
  int width = getmaxx(stdscr);
  wbkgd(stdscr, COLOR_PAIR(PAIR_SCREEN));
  wattron(stdscr, A_BOLD);
  mvwprintw(stdscr, 0, 0, "%s", "Welcome to the Zuvane Config Utility (v6.2.2)");
  mvwhline(stdscr, 1, 0, '-', width);
  mvwprintw(stdscr, height - 1, 0, "%s", "Use TAB key to jump from one control to another");
  mvwhline(stdscr, height - 2, 0, '-', width);
  wattroff(stdscr, A_BOLD);
}

void checkTerminalSize() {
  screenHeight = getmaxy(stdscr);
  screenWidth = getmaxx(stdscr);
  if (screenWidth < 72 || screenHeight < 20) {
    endwin();
    setTerminalActive(false);
    std::printf("Please enlarge your window so it will have at least 72 columns and 20 lines!\n");
    std::fflush(stdout);
    destroyAllWidgets();
    forgetPasswords();
    std::exit(0);
  }
}

void destroyAllWidgets() {
  destroyStepLines();
  destroyPasswordScreen();
  destroyDomainScreen();
  destroyWebAdminScreen();
  delete rootWindow;
  rootWindow = nullptr;
}

void discardResizeKey(Window* window) {
  WINDOW* win = window->getWin();
  // A read refreshes the window it reads from: never read from a hidden one, whose
  // picture would then cover what the panels show.
  if (win == nullptr || window->getPanel() == nullptr || panel_hidden(window->getPanel())) return;
  keypad(win, TRUE);
  nodelay(win, TRUE);
  int key = wgetch(win);
  nodelay(win, FALSE);
  if (key != ERR && key != KEY_RESIZE) ungetch(key);
}

void handleTerminalResize() {
  clear();
  endwin();
  int rows = 0;
  int columns = 0;
  if (terminalSize(rows, columns)) resize_term(rows, columns);
  refresh();
  checkTerminalSize();
  drawHeader();
  // Every screen is moved, the one under an open dialog too, so that a screen shown
  // again after its dialog closes is centred on the new size.
  recenterPasswordScreen();
  recenterDomainScreen();
  recenterAliasScreen();
  recenterWebAdminScreen();
  recenterServiceScreen();
  recenterServicesSelection();
  recenterRelayScreen();
  recenterSendmailScreen();
  recenterOpenDialog();
  curs_set(0);
  // Repaint the whole terminal: the header and background of stdscr, then the panels.
  touchwin(stdscr);
  refreshPanels();
}

void abortWizardOnInterrupt() {
  destroyAllWidgets();
  stopServer();
  endwin();
  setTerminalActive(false);
  std::printf("%s\n", kAbortText);
  std::fflush(stdout);
  forgetPasswords();
  std::exit(1);
}

void abortWizardOnExit() {
  stopServer();
  destroyAllWidgets();
  endwin();
  setTerminalActive(false);
  std::printf("%s\n", kAbortText);
  std::fflush(stdout);
  forgetPasswords();
  std::exit(0);
}

void printSummary() {
  std::printf("\nYour first installation steps are now completed. You have created the\n");
  std::printf("domain named '%s' within ZUVANE.\n", wizardSettings.primaryDomain);
  std::printf("To manage/configure ZUVANE, first you must start its service (read the\n");
  std::printf("%s file on how to start the ZUVANE service),\n", readmePath);
  std::printf("and then login using the 'admin' username and the password you have\n");
  std::printf("previously set, by accessing one of the following URLs:\n");
  const ServicePortChoice& choice = wizardSettings.webAdminChoice;
  if (choice.interfaceIndex != 0) {
    std::printf("\thttp://%s:%d", interfaceList[choice.interfaceIndex].address, choice.port);
  } else {
    for (int r = 1; r < interfaceCount; ++r) {
      std::printf("\thttp://%s:%d\n", interfaceList[r].address, choice.port);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}
