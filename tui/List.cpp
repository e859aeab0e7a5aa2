#include "tui/List.h"

#include <cstdlib>
#include <cstring>
#include <new>

List::List(Window* parent, int count, const char* const* items, int y, int x, int normalPair,
           int selectedPair)
    : Window(),
      selected(0),
      itemWidth(0),
      normalPair(normalPair),
      selectedPair(selectedPair),
      items(nullptr),
      count(count > 0 ? count : 0) {
  if (this->count > 0) {
    this->items = static_cast<char**>(calloc(static_cast<size_t>(this->count), sizeof(char*)));
    if (this->items == nullptr) throw std::bad_alloc();
  }
  for (int i = 0; i < this->count; ++i) {
    this->items[i] = copyText(items[i]);
    const int len = static_cast<int>(strlen(this->items[i]));
    if (len > itemWidth) itemWidth = len;
  }
  this->parent = parent;
  this->y = y;
  this->x = x;
  height = this->count;
  width = itemWidth + 2;
  // A list without items has no rows to show: it gets no curses window (newwin would
  // read height 0 as reaching to the bottom of the screen).
  if (this->count > 0) {
    create();
    if (win != nullptr) keypad(win, TRUE);
  }
}

List::~List() {
  for (int i = 0; i < count; ++i) free(items[i]);
  free(items);
}

void List::draw() {
  if (win == nullptr) return;
  for (int i = 0; i < count; ++i) {
    const int len = static_cast<int>(strlen(items[i]));
    if (i != selected) {
      wattron(win, COLOR_PAIR(normalPair));
      mvwprintw(win, i, 0, "%s", "  ");
      mvwprintw(win, i, 2, "%s", items[i]);
      for (int k = len; k < itemWidth; ++k) waddch(win, ' ');
    } else {
      const int attr = static_cast<int>(COLOR_PAIR(selectedPair) | A_BOLD);
      wattron(win, attr);
      mvwprintw(win, i, 0, "%s", "$ ");
      mvwprintw(win, i, 2, "%s", items[i]);
      for (int k = len; k < itemWidth; ++k) waddch(win, ' ');
      wattroff(win, attr);
    }
  }
  // One column past the right edge: refused by curses, the cursor stays where it is.
  wmove(win, selected, itemWidth + 2);
}

void List::placeCursor() {
  if (win != nullptr) wmove(win, selected, itemWidth + 1);
}

void List::setSelected(int row) {
  if (row >= 0 && row < count) selected = row;
}

void List::handleKey(int key) {
  if (key == KEY_DOWN) {
    if (selected < count - 1) {
      ++selected;
      draw();
    }
  } else if (key == KEY_UP) {
    if (selected > 0) {
      --selected;
      draw();
    }
  }
}
