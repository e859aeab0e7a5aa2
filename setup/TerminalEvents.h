// Terminal resize and interrupt for the wizard. The signal handlers only record that the
// signal came; the work (re-centring the screens, or the abort teardown) runs on the main
// flow, at the next key wait or between the apply steps, where curses calls are safe.
#pragma once

#include <curses.h>

// Signal handlers of SIGWINCH and SIGINT. The resize handler is installed with
// SA_RESTART so that the blocking reads of the administration client are not broken by
// a resize; the interrupt handler without it, so that a wait ends at once. The interrupt
// also sets serverWaitInterrupted, which ends every wait for the mail server.
void onTerminalResize(int signal);
void onInterrupt(int signal);

// Installs both handlers and keeps the terminal modes for an emergency exit. Call before
// the terminal is set up, so that ncurses leaves these signals to the wizard.
void installSignalHandlers();

// Marks the curses screen as set up (true) or given back (false). Before it is set up an
// interrupt ends the program at once with the abort text and status 1.
void setTerminalActive(bool active);

// Runs the work of a resize or interrupt that has come in since the last call.
void runPendingTerminalEvents();

// Reads one key from `window`, waiting without spending processor time; the deferred
// resize and interrupt work runs while it waits. Never returns ERR or KEY_RESIZE.
int readKey(WINDOW* window);
