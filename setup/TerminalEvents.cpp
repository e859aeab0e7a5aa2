#include "setup/TerminalEvents.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <panel.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "setup/SecretText.h"
#include "setup/WizardState.h"
#include "setup/ops/ServerControl.h"
#include "tui/Window.h"

namespace {

volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t interruptPending = 0;
volatile sig_atomic_t terminalActive = 0;
volatile sig_atomic_t waitingForKey = 0;

termios originalModes;
bool haveOriginalModes = false;

// What endwin would send to give the terminal back (normal attributes, visible cursor,
// the normal screen), looked up while the terminal is set up, for the emergency exit.
char terminalReset[256] = {};
size_t terminalResetLength = 0;

void appendCapability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  size_t length = std::strlen(value);
  if (terminalResetLength + length >= sizeof terminalReset) return;
  std::memcpy(terminalReset + terminalResetLength, value, length);
  terminalResetLength += length;
}

// A key wait wakes this often to look for work a signal left, in case the signal came
// just before the wait began. Between wake-ups the process sleeps in the kernel.
constexpr int kKeyPollMilliseconds = 100;

const char kAbortText[] = "\nZUVANE Configuration Wizard Aborted!\n";
const char kEnlargeText[] =
    "Please enlarge your window so it will have at least 72 columns and 20 lines!\n";
// After a way out once the wizard has started the server.
const char kIncompleteText[] =
    "The ZUVANE configuration is incomplete! Run zuvsetup again to complete it.\n";
const char kNotStoppedText[] = "The Zuvane server that the wizard started could not be stopped!\n";

void writeOut(const char* text, size_t length) {
  ssize_t ignored = write(STDOUT_FILENO, text, length);
  (void)ignored;
}

// Ends the program from inside the signal handler with async-signal-safe calls only:
// used before the terminal is set up, and when a second interrupt comes while the main
// flow is busy (for instance blocked on the mail server) and has not taken the first.
// Only a process already found to be the server is signalled.
[[noreturn]] void abortFromHandler() {
  if (terminalActive) {
    signalServerFromHandler(SIGTERM);
    if (terminalResetLength > 0) writeOut(terminalReset, terminalResetLength);
    if (haveOriginalModes) tcsetattr(STDIN_FILENO, TCSANOW, &originalModes);
  }
  writeOut(kAbortText, sizeof kAbortText - 1);
  if (wizardStartedServer) writeOut(kIncompleteText, sizeof kIncompleteText - 1);
  _exit(1);
}

ScreenHooks screenHooks;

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

void setScreenHooks(const ScreenHooks& hooks) { screenHooks = hooks; }

void onTerminalResize(int) { resizePending = 1; }

void onInterrupt(int) {
  if (!terminalActive) abortFromHandler();
  if (interruptPending && !waitingForKey) abortFromHandler();
  // Every wait for the mail server gives up now; the abort follows on the main flow.
  serverWaitInterrupted = 1;
  interruptPending = 1;
}

void installSignalHandlers() {
  if (tcgetattr(STDIN_FILENO, &originalModes) == 0) haveOriginalModes = true;

  struct sigaction resize {};
  resize.sa_handler = onTerminalResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);

  // A request to end from outside, or the terminal gone, ends the wizard as the
  // interrupt key does: the server it started is stopped, not left behind.
  struct sigaction interrupt {};
  interrupt.sa_handler = onInterrupt;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;
  // The quit key (Ctrl-\) is a way out as the interrupt key is, not a core dump.
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(signal, &interrupt, nullptr);

  // A write to an output whose reader has gone fails and takes the wizard's own way out
  // (outputGone) instead of ending it on the spot with the server running.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void forbidCoreFiles() {
  // The wizard holds the passwords from its first screen on: no core file of it may be
  // written, and no other process of the same user may read its memory.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void restoreTerminalModes() {
  if (haveOriginalModes) tcsetattr(STDIN_FILENO, TCSANOW, &originalModes);
}

void setTerminalActive(bool active) {
  if (active && terminalResetLength == 0) {
    for (const char* name : {"sgr0", "cnorm", "rmcup"}) appendCapability(name);
  }
  terminalActive = active ? 1 : 0;
}

namespace {

// True once the terminal output cannot be written any more (a pipe whose reader has
// ended, a terminal that has gone): SIGPIPE is ignored, so the failed write comes back,
// and the wizard then ends as an abort does.
bool outputGone() {
  pollfd output{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// True when the key wait came back without a key because standard input is at its end
// (no terminal: /dev/null, a closed pipe, a terminal that hung up): the input reads as
// ready but holds nothing. A key that arrived just now is counted and is no end.
bool inputAtEnd() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) != 1 || (input.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
    return false;
  }
  int waiting = 0;
  return ::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting == 0;
}

}  // namespace

void runPendingTerminalEvents() {
  if (!terminalActive) return;
  if (interruptPending) abortWizardOnInterrupt();
  if (outputGone()) abortWizardOnInterrupt();
  while (resizePending) {
    resizePending = 0;
    handleTerminalResize();
    if (interruptPending) abortWizardOnInterrupt();
  }
}

int readKey(WINDOW* window) {
  // A widget that did not fit on the terminal has no window: its keys come from the
  // whole screen, so the wait still sleeps in the kernel.
  if (window == nullptr) window = stdscr;
  for (;;) {
    runPendingTerminalEvents();
    wtimeout(window, kKeyPollMilliseconds);
    waitingForKey = 1;
    int key = wgetch(window);
    waitingForKey = 0;
    if (key == ERR && inputAtEnd()) abortWizardOnInterrupt();
    if (key == ERR || key == KEY_RESIZE) continue;
    return key;
  }
}

void waitForButtonPress(Window* widget) {
  while (!pressesButton(readKey(widget->getWin()))) {
  }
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
  if (screenWidth < 72 || screenHeight < 20) endWithoutSummary(kEnlargeText, 0, false);
}

void destroyAllWidgets() {
  if (screenHooks.destroyWidgets != nullptr) screenHooks.destroyWidgets();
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
  if (screenHooks.recenter != nullptr) screenHooks.recenter();
  curs_set(0);
  // Repaint the whole terminal: the header and background of stdscr, then the panels.
  touchwin(stdscr);
  refreshPanels();
}

void endWithoutSummary(const char* text, int status, bool stop) {
  bool started = wizardStartedServer != 0;
  // The wizard ends either way; whether the server it started is stopped is told.
  bool stopped = !(stop || started) || stopServer() == 0;
  destroyAllWidgets();
  endwin();
  // The modes ncurses set may have been set through another descriptor than the one it
  // can give them back through (its output a pipe): the terminal's own modes come back.
  restoreTerminalModes();
  setTerminalActive(false);
  if (text != nullptr) std::printf("%s", text);
  if (started) {
    std::printf("%s", kIncompleteText);
    if (!stopped) std::printf("%s", kNotStoppedText);
    status = 1;
  }
  std::fflush(stdout);
  forgetPasswords();
  std::exit(status);
}

void abortWizardOnInterrupt() { endWithoutSummary(kAbortText, 1, true); }

void abortWizardOnExit() { endWithoutSummary(kAbortText, 0, true); }
