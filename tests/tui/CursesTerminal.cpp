/*
 * Builds a real curses screen on a private pseudo-terminal, and reads back cells that widgets drew
 * into curses windows. The constructor opens and unlocks the pty pair, sets the slave's size, and
 * runs newterm over two streams duplicated from the slave. If the open, grant, unlock, newterm or
 * any step like them fails, it returns early with the screen still null, so ok() is false. drain
 * discards what curses wrote through the master. The destructor drains before and after endwin,
 * then frees the screen and closes the descriptors. Every read-back helper goes through cellAt,
 * which restores the window cursor.
 */
#include "tui/CursesTerminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace zuv::test {

CursesTerminal::CursesTerminal(int rows, int cols) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
  const char* name = ptsname(master);
  if (name == nullptr) return;
  slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) return;
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ioctl(slave, TIOCSWINSZ, &size);
  // Non-blocking, so drain's read loop ends as soon as the master has nothing left instead of
  // waiting.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // Curses takes the size from the terminal, not from the environment.
  unsetenv("LINES");
  unsetenv("COLUMNS");
  // Each stream gets its own duplicate descriptor, so closing out, in and slave closes three
  // different descriptors.
  out = fdopen(dup(slave), "w");
  in = fdopen(dup(slave), "r");
  if (out == nullptr || in == nullptr) return;
  // The terminal type is fixed here, so the result does not depend on TERM in the environment.
  screen = newterm("xterm", out, in);
  if (screen == nullptr) return;
  set_term(screen);
  start_color();
  init_pair(1, COLOR_WHITE, COLOR_BLACK);
  init_pair(2, COLOR_WHITE, COLOR_BLUE);
  init_pair(3, COLOR_BLACK, COLOR_RED);
}

CursesTerminal::~CursesTerminal() {
  if (screen != nullptr) {
    // Discards pending output, and then whatever endwin writes, before the screen is freed.
    drain();
    endwin();
    drain();
    delscreen(screen);
  }
  if (out != nullptr) fclose(out);
  if (in != nullptr) fclose(in);
  if (slave >= 0) close(slave);
  if (master >= 0) close(master);
}

void CursesTerminal::drain() {
  if (out != nullptr) fflush(out);
  char sink[4096];
  while (master >= 0 && read(master, sink, sizeof sink) > 0) {
  }
}

// mvwinch moves the window cursor, so it is put back afterwards; tests can then check getcurx
// after reading cells.
chtype cellAt(WINDOW* win, int row, int col) {
  int cy = 0;
  int cx = 0;
  getyx(win, cy, cx);
  const chtype ch = mvwinch(win, row, col);
  wmove(win, cy, cx);
  return ch;
}

std::string rowText(WINDOW* win, int row, int col, int count) {
  // A negative count reads to the right edge, e.g. an 11-wide window gives 11 characters; col 0
  // with count 4 reads cells 0 to 3.
  const int end = count < 0 ? getmaxx(win) : col + count;
  std::string text;
  for (int c = col; c < end; ++c) text += static_cast<char>(cellAt(win, row, c) & A_CHARTEXT);
  return text;
}

int pairAt(WINDOW* win, int row, int col) {
  return static_cast<int>(PAIR_NUMBER(cellAt(win, row, col) & A_COLOR));
}

bool boldAt(WINDOW* win, int row, int col) { return (cellAt(win, row, col) & A_BOLD) != 0; }

bool isAcs(WINDOW* win, int row, int col, chtype acs) {
  // Only the character and the alternate-charset bit are compared, so the cell's colour and bold
  // do not matter.
  const chtype mask = A_CHARTEXT | A_ALTCHARSET;
  return (cellAt(win, row, col) & mask) == (acs & mask);
}

void fillWindow(WINDOW* win, chtype ch) {
  for (int r = 0; r < getmaxy(win); ++r)
    for (int c = 0; c < getmaxx(win); ++c) mvwaddch(win, r, c, ch);
}

}  // namespace zuv::test
