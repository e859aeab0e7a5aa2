/*
 * Window wraps one curses window and its panel. The constructors only record parent, position and
 * size; create() makes the window offset by the parent window's screen origin; the destructor
 * releases panel, window and title. draw() applies background, foreground pair, title frame and
 * box from the flags set by setTitle, setBoxed and setColors, before subclasses add content.
 * Static helpers copy and free item arrays for the row widgets.
 */
#include "tui/Window.h"

#include <cstdlib>
#include <cstring>
#include <new>

char* Window::copyText(const char* text) {
  char* copy = strdup(text != nullptr ? text : "");
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

Window::Window(Window* parent, int y, int x, int height, int width)
    : parent(parent), y(y), x(x), height(height), width(width) {}

Window::Window(WINDOW* existingWindow, Window* parent)
    : win(existingWindow),
      parent(parent),
      y(existingWindow != nullptr ? getbegy(existingWindow) : -1),
      x(existingWindow != nullptr ? getbegx(existingWindow) : -1),
      height(existingWindow != nullptr ? getmaxy(existingWindow) : -1),
      width(existingWindow != nullptr ? getmaxx(existingWindow) : -1) {}

Window::Window() : Window(nullptr, 0, 0, 0, 0) {}

Window::~Window() {
  // The panel is deleted before the window it refers to.
  if (panel != nullptr) del_panel(panel);
  if (win != nullptr) delwin(win);
  free(title);
}

void Window::create() {
  if (win != nullptr) return;  // already made, or a wrapped window
  int originY = 0;
  int originX = 0;
  // A child at (1, 2) of a parent whose window starts at (5, 10) lands at (6, 12) on screen;
  // without a parent window the offset is 0.
  if (parent != nullptr && parent->win != nullptr) {
    originY = getbegy(parent->win);
    originX = getbegx(parent->win);
  }
  win = newwin(height, width, y + originY, x + originX);
  if (win != nullptr) panel = new_panel(win);
}

int Window::getWidth() const { return win != nullptr ? getmaxx(win) : -1; }

int Window::getHeight() const { return win != nullptr ? getmaxy(win) : -1; }

int Window::clientWidth() const { return (boxed == 1 || hasTitle == 1) ? width - 2 : width; }

int Window::clientHeight() const {
  if (boxed == 1) return height - 2;
  // With a title, the top border, title row, separator and bottom border take four rows.
  if (hasTitle == 1) return height - 4;
  return height;
}

void Window::setTitle(const char* text, int pair) {
  hasTitle = 1;
  // The copy is made before the old title is freed, so text may be the current title itself, and a
  // failed copy keeps the old title.
  char* copy = copyText(text);
  free(title);
  title = copy;
  titlePair = pair;
}

char** Window::copyItems(int count, const char* const* items, int* longest) {
  *longest = 0;
  if (count <= 0) return nullptr;
  char** copies = static_cast<char**>(calloc(static_cast<size_t>(count), sizeof(char*)));
  if (copies == nullptr) throw std::bad_alloc();
  // A failed copy frees what was copied so far before rethrowing.
  try {
    for (int i = 0; i < count; ++i) {
      copies[i] = copyText(items[i]);
      const int len = static_cast<int>(strlen(copies[i]));
      if (len > *longest) *longest = len;
    }
  } catch (...) {
    freeItems(copies, count);
    throw;
  }
  return copies;
}

void Window::freeItems(char** items, int count) {
  // calloc left the rows not yet copied null, and free(nullptr) does nothing.
  for (int i = 0; i < count && items != nullptr; ++i) free(items[i]);
  free(items);
}

void Window::createRows(Window* parent, int y, int x, int rows, int columns) {
  this->parent = parent;
  this->y = y;
  this->x = x;
  height = rows;
  width = columns;
  if (rows > 0) {
    create();
    if (win != nullptr) keypad(win, TRUE);
  }
}

bool Window::stepRow(int key, int* row, int count) {
  if (key == KEY_DOWN && *row < count - 1) {
    ++*row;
    return true;
  }
  if (key == KEY_UP && *row > 0) {
    --*row;
    return true;
  }
  return false;
}

void Window::printRow(int row, const char* mark, int textColumn, const char* text, int textWidth) {
  mvwprintw(win, row, 0, "%s", mark);
  mvwprintw(win, row, textColumn, "%s", text);
  // Padding starts at the text length: "ab" with textWidth 5 gets three spaces, blanking whatever
  // an earlier draw left there.
  for (int k = static_cast<int>(strlen(text)); k < textWidth; ++k) waddch(win, ' ');
}

void Window::setColors(int bgPair, int fgPair, int bold) {
  this->bgPair = bgPair;
  this->fgPair = fgPair;
  this->bold = bold;
}

void Window::setSize(int height, int width) {
  this->height = height;
  this->width = width;
}

void Window::movePanel(int y, int x) {
  this->y = y;
  this->x = x;
  if (panel == nullptr) return;
  int originY = 0;
  int originX = 0;
  if (parent != nullptr && parent->win != nullptr) {
    originY = getbegy(parent->win);
    originX = getbegx(parent->win);
  }
  // move_panel takes screen coordinates, so the parent window's origin is added as in create().
  move_panel(panel, y + originY, x + originX);
}

void Window::show() {
  if (panel != nullptr) show_panel(panel);
}

void Window::hide() {
  if (panel != nullptr) hide_panel(panel);
}

void Window::setBoxed() { boxed = 1; }

void Window::drawBox() {
  if (win != nullptr) box(win, 0, 0);
}

void Window::drawTitleFrame() {
  if (win == nullptr) return;
  const int w = getmaxx(win);
  const chtype a = COLOR_PAIR(bgPair) | A_BOLD;
  wborder(win, ACS_VLINE | a, ACS_VLINE | a, ACS_HLINE | a, ACS_HLINE | a, ACS_ULCORNER | a,
          ACS_URCORNER | a, ACS_LLCORNER | a, ACS_LRCORNER | a);
  // The separator under the title, in the window's current attributes; each piece is
  // drawn only where the move to its start is accepted.
  if (wmove(win, 2, 0) != ERR) waddch(win, ACS_LTEE);
  if (wmove(win, 2, 1) != ERR) whline(win, ACS_HLINE, w - 2);
  if (wmove(win, 2, w - 1) != ERR) waddch(win, ACS_RTEE);
  printCentered(1, 0, w, title != nullptr ? title : "", COLOR_PAIR(titlePair));
}

void Window::printCentered(int row, int col, int width, const char* text, int attr) {
  if (win == nullptr) return;
  if (width == 0) width = 80;
  if (text == nullptr) text = "";
  wattron(win, attr);
  mvwprintw(win, row, col + 1, "%*s", width - 2, "");
  const int len = static_cast<int>(strlen(text));
  // With width 20 and a 6-character text, the text starts at col + 7, and the blanking covered col
  // + 1 to col + 18.
  mvwprintw(win, row, col + (width - len) / 2, "%s", text);
  wattroff(win, attr);
}

void Window::draw() {
  if (win == nullptr) return;
  // The background attribute fills blank cells and merges into characters drawn later, so bold
  // here affects the whole window.
  wbkgd(win, COLOR_PAIR(bgPair) | (bold == 1 ? A_BOLD : 0));
  wattron(win, COLOR_PAIR(fgPair));
  // With both flags set, the plain box is drawn last, over the title frame's border.
  if (hasTitle == 1) drawTitleFrame();
  if (boxed == 1) drawBox();
}

void Window::touch() {
  if (win != nullptr) touchwin(win);
  // Recursing up the parent chain marks every enclosing window for a full repaint at the next
  // update.
  if (parent != nullptr) parent->touch();
}
