#include "setup/TerminalEvents.h"

#include <csignal>
#include <cstring>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include "setup/ServerControl.h"
#include "setup/WizardMain.h"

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

// Ends the program from inside the signal handler with async-signal-safe calls only:
// used before the terminal is set up, and when a second interrupt comes while the main
// flow is busy (for instance blocked on the mail server) and has not taken the first.
[[noreturn]] void abortFromHandler() {
  if (terminalActive) {
    if (serverPid > 1) kill(serverPid, SIGTERM);
    if (terminalResetLength > 0) {
      ssize_t ignored = write(STDOUT_FILENO, terminalReset, terminalResetLength);
      (void)ignored;
    }
    if (haveOriginalModes) tcsetattr(STDIN_FILENO, TCSANOW, &originalModes);
  }
  ssize_t ignored = write(STDOUT_FILENO, kAbortText, sizeof kAbortText - 1);
  (void)ignored;
  _exit(1);
}

}  // namespace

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

  struct sigaction resize{};
  resize.sa_handler = onTerminalResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, nullptr);

  struct sigaction interrupt{};
  interrupt.sa_handler = onInterrupt;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;
  sigaction(SIGINT, &interrupt, nullptr);
}

void setTerminalActive(bool active) {
  if (active && terminalResetLength == 0) {
    for (const char* name : {"sgr0", "cnorm", "rmcup"}) appendCapability(name);
  }
  terminalActive = active ? 1 : 0;
}

void runPendingTerminalEvents() {
  if (!terminalActive) return;
  if (interruptPending) abortWizardOnInterrupt();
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
    if (key == ERR || key == KEY_RESIZE) continue;
    return key;
  }
}
