// Terminal layer of the wizard (below the screens, above the server-side operations):
// terminal resize and interrupt, the key wait, the header, the size check and the
// teardowns. The signal handlers only record that the signal came; the work (re-centring
// what is shown, or the abort teardown) runs on the main flow, at the next key wait or
// between the apply steps, where curses calls are safe. What of that work belongs to the
// screens is handed down once at start-up (setScreenHooks).
#pragma once

#include <curses.h>

class Window;

// The screens' part of the resize work and of the teardown, handed down by the wizard's
// frame. A hook left null does nothing.
struct ScreenHooks {
  // Re-centres every built screen and an open message or Yes/No box on the resized
  // terminal (the header and the repaint are done here).
  void (*recenter)() = nullptr;
  // Deletes the widgets of the screens and of the apply box, not rootWindow.
  void (*destroyWidgets)() = nullptr;
};

// Registers the hooks; call once at start-up, before the signal handlers are installed.
void setScreenHooks(const ScreenHooks& hooks);

// Signal handlers of SIGWINCH, and of SIGINT, SIGQUIT, SIGTERM and SIGHUP, which all end
// the wizard as the interrupt key does. The resize handler is installed with SA_RESTART so
// that the blocking reads of the administration client are not broken by a resize; the
// interrupt handler without it, so that a wait ends at once. The interrupt also sets
// serverWaitInterrupted, which ends every wait for the mail server.
void onTerminalResize(int signal);
void onInterrupt(int signal);

// Installs both handlers, ignores SIGPIPE (a write whose reader has gone fails, and the
// wizard then ends as an abort does) and keeps the terminal modes for the ways out. Call
// before the terminal is set up, so that ncurses leaves these signals to the wizard.
void installSignalHandlers();

// Sets the core file size limit to 0 and makes the process not dumpable: no core file of
// the wizard, which holds passwords, is ever written. Call first in main.
void forbidCoreFiles();

// Gives standard input back the terminal modes it had when the wizard started.
void restoreTerminalModes();

// Marks the curses screen as set up (true) or given back (false). Before it is set up an
// interrupt ends the program at once with the abort text and status 1.
void setTerminalActive(bool active);

// Runs the work of a resize or interrupt that has come in since the last call.
void runPendingTerminalEvents();

// Reads one key from `window`, waiting without spending processor time; the deferred
// resize and interrupt work runs while it waits, and an output that cannot be written
// any more or an input at its end ends the wizard as the interrupt does. Never returns
// ERR or KEY_RESIZE.
int readKey(WINDOW* window);

// The keys the wizard acts on, as readKey returns them.
constexpr int kKeyTab = 9;
constexpr int kKeyEnter = 10;
constexpr int kKeySpace = 32;

// Enter and Space press the button that has the focus.
constexpr bool pressesButton(int key) { return key == kKeyEnter || key == kKeySpace; }
// TAB and Enter take the focus from a text field (or a list that Enter does not mark)
// on to the next control.
constexpr bool leavesField(int key) { return key == kKeyTab || key == kKeyEnter; }

// Reads keys from the window of `widget` until one presses a button; for a box with a
// single button.
void waitForButtonPress(Window* widget);

// Draws the title, the help line and their rules on stdscr; shown at the next update.
void drawHeader();

// Stores the terminal size; below 72 columns or 20 rows ends the program with the enlarge
// text (status 0; once the wizard has started the server, as endWithoutSummary does).
void checkTerminalSize();

// Deletes the screens' widgets (the destroyWidgets hook) and last rootWindow. Safe at any
// point.
void destroyAllWidgets();

// The resize work: takes up the new size, redraws the header and re-centres the screen
// or dialog that is shown. Runs on the main flow.
void handleTerminalResize();

// Puts a key back that a re-centring read while it discarded the resize key.
void discardResizeKey(Window* window);

// Every end of the wizard but its summary: stops a known server (when `stop`, and always
// once the wizard has started the server), deletes the widgets, gives the terminal back,
// prints `text` (when given) and exits with `status`. Once the wizard has started the
// server the status is 1 and a line says that the configuration is incomplete (another
// that the server could not be stopped, when so).
[[noreturn]] void endWithoutSummary(const char* text, int status, bool stop);

// The interrupt teardown (also on SIGTERM and SIGHUP): stops a known server, gives the
// terminal back, prints the abort text and exits with status 1.
[[noreturn]] void abortWizardOnInterrupt();

// The Exit button's teardown: the same with status 0 (1 once the server was started).
[[noreturn]] void abortWizardOnExit();
