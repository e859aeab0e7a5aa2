/*
 * Shows check-box rows in one window. The constructor clamps the item count, copies the marks and
 * items, and creates one row per item. handleKey then toggles the mark under the cursor or moves
 * the cursor, and redraws after each change. getChecked hands the marks out as a malloc'ed copy.
 */
#include "tui/ChoiceList.h"

#include <cstdlib>
#include <cstring>
#include <new>

ChoiceList::ChoiceList(Window* parent, int count, const char* const* items,
                       const char* initialChecked, int y, int x, int normalPair, int cursorPair)
    : Window(),
      cursor(0),
      itemWidth(0),
      normalPair(normalPair),
      cursorPair(cursorPair),
      items(nullptr),
      checked{},
      count(count < 0 ? 0 : (count > kMaxItems ? kMaxItems : count)),
      showCursor(1),
      extraAttr(0) {
  // The copy reads exactly the clamped count of bytes, so initialChecked must hold that many.
  // Without it, every mark stays 0 from the checked{} initialiser.
  if (initialChecked != nullptr) memcpy(checked, initialChecked, static_cast<size_t>(this->count));
  // copyItems also stores the longest item's length in itemWidth; the extra 4 columns leave room
  // for the "[ ] " prefix.
  this->items = copyItems(this->count, items, &itemWidth);
  // No items, no rows: no curses window.
  createRows(parent, y, x, this->count, itemWidth + 4);
}

ChoiceList::~ChoiceList() { freeItems(items, count); }

void ChoiceList::draw() {
  if (win == nullptr) return;
  curs_set(0);
  Window::draw();
  for (int i = 0; i < count; ++i) {
    const bool highlighted = i == cursor && showCursor == 1;
    const int attr = highlighted ? static_cast<int>(COLOR_PAIR(cursorPair) | extraAttr | A_BOLD)
                                 : static_cast<int>(COLOR_PAIR(normalPair) | extraAttr);
    wattron(win, attr);
    printRow(i, checked[i] != 0 ? "[x] " : "[ ] ", 4, items[i], itemWidth);
    if (highlighted) wattroff(win, attr);
  }
  wmove(win, cursor, itemWidth + 2);
}

void ChoiceList::placeCursor() {
  if (win != nullptr) wmove(win, cursor, itemWidth + 1);
}

void ChoiceList::handleKey(int key) {
  if (count == 0) return;
  if (key == ' ' || key == '\n') {
    checked[cursor] = checked[cursor] == 0 ? 1 : 0;
    draw();
  } else if (stepRow(key, &cursor, count)) {
    draw();
  }
}

char* ChoiceList::getChecked(int* countOut) const {
  // An empty list still allocates one byte, so the caller always gets a pointer to free(). For
  // three items, three marks are copied and 3 is stored.
  char* copy = static_cast<char*>(malloc(count > 0 ? static_cast<size_t>(count) : 1));
  if (copy == nullptr) throw std::bad_alloc();
  if (count > 0) memcpy(copy, checked, static_cast<size_t>(count));
  if (countOut != nullptr) *countOut = count;
  return copy;
}

void ChoiceList::setExtraAttr(int attr) { extraAttr = attr; }

void ChoiceList::setShowCursor(int flag) { showCursor = static_cast<char>(flag); }
