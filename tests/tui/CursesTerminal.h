// A real curses screen for tests: newterm on a pseudo-terminal of our own, described
// as an xterm, so tests run without a terminal on standard input and in parallel.
// Also the read-back helpers that look at what widgets drew into their windows.
#pragma once

#include <curses.h>

#include <string>

namespace zuv::test {

class CursesTerminal {
 public:
  // Opens a pty of `rows` x `cols`, starts curses on it with colours and the three
  // colour pairs the wizard uses (1 white/black, 2 white/blue, 3 black/red).
  CursesTerminal(int rows = 60, int cols = 200);
  // Ends curses, releases the screen and closes the pty.
  ~CursesTerminal();

  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  bool ok() const { return screen != nullptr; }
  // Reads and discards what curses wrote to the terminal so far.
  void drain();

 private:
  int master = -1;
  int slave = -1;
  FILE* out = nullptr;
  FILE* in = nullptr;
  SCREEN* screen = nullptr;
};

// The cell at (row, col) of `win`, character and attributes. The window's cursor is
// left where it was.
chtype cellAt(WINDOW* win, int row, int col);
// The characters of `count` cells of a row from `col` (whole row to the window's right
// edge when count < 0), attributes dropped; the cursor is left where it was.
std::string rowText(WINDOW* win, int row, int col = 0, int count = -1);
// The colour pair number and bold flag of a cell.
int pairAt(WINDOW* win, int row, int col);
bool boldAt(WINDOW* win, int row, int col);
// Whether the cell holds the line-drawing character `acs` (ACS_HLINE and the like).
bool isAcs(WINDOW* win, int row, int col, chtype acs);
// Fills every cell of the window with `ch`, in attribute A_NORMAL.
void fillWindow(WINDOW* win, chtype ch);

}  // namespace zuv::test
