// The frame of the wizard: the screen table and the transitions around the optional
// service screens, the header drawn on the whole terminal, the terminal-size check, the
// work done after a resize or an interrupt, the teardown and the closing summary.
#pragma once

#include "setup/WizardState.h"

using ScreenHandler = void (*)();

// Entries of the screens 0 to 10, indexed by ScreenId.
extern const ScreenHandler screenHandlers[11];

// The screen after `code` (4 to 8) and the one before it (4, 6 to 9), skipping the
// listener screens of the services that are not enabled.
ScreenId nextScreen(ScreenId code);
ScreenId previousScreen(ScreenId code);

// Draws the title, the help line and their rules on stdscr; shown at the next update.
void drawHeader();

// Stores the terminal size; below 72 columns or 20 rows ends the program (status 0)
// with the enlarge text.
void checkTerminalSize();

// Deletes the widgets of the password, domain and (when built) WebAdmin screens with the
// interface list, and last rootWindow. Safe at any point.
void destroyAllWidgets();

// The resize work: takes up the new size, redraws the header and re-centres the screen
// or dialog that is shown. Runs on the main flow.
void handleTerminalResize();

// The interrupt teardown: stops a known server, gives the terminal back, prints the
// abort text and exits with status 1.
[[noreturn]] void abortWizardOnInterrupt();

// The Exit button's teardown: the same with status 0.
[[noreturn]] void abortWizardOnExit();

// Writes the closing text with the WebAdmin addresses to standard output.
void printSummary();

// Puts a key back that a re-centring read while it discarded the resize key.
void discardResizeKey(Window* window);
