#include "tui/List.h"

List::List(Window* parent, int count, const char* const* items, int y, int x, int normalPair,
           int selectedPair)
    : Window(),
      selected(0),
      itemWidth(0),
      normalPair(normalPair),
      selectedPair(selectedPair),
      items(nullptr),
      count(count > 0 ? count : 0) {
  this->items = copyItems(this->count, items, &itemWidth);
  // A list without items has no rows to show: it gets no curses window.
  createRows(parent, y, x, this->count, itemWidth + 2);
}

List::~List() { freeItems(items, count); }

void List::draw() {
  if (win == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (i != selected) {
      wattron(win, COLOR_PAIR(normalPair));
      printRow(i, "  ", 2, items[i], itemWidth);
    } else {
      const int attr = static_cast<int>(COLOR_PAIR(selectedPair) | A_BOLD);
      wattron(win, attr);
      printRow(i, "$ ", 2, items[i], itemWidth);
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
  if (stepRow(key, &selected, count)) draw();
}
