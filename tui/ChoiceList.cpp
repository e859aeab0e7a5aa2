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
  if (initialChecked != nullptr) memcpy(checked, initialChecked, static_cast<size_t>(this->count));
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
  width = itemWidth + 4;
  // No items, no rows: no curses window (a height of 0 would reach the screen's bottom).
  if (this->count > 0) {
    create();
    if (win != nullptr) keypad(win, TRUE);
  }
}

ChoiceList::~ChoiceList() {
  for (int i = 0; i < count; ++i) free(items[i]);
  free(items);
}

void ChoiceList::draw() {
  if (win == nullptr) return;
  curs_set(0);
  Window::draw();
  for (int i = 0; i < count; ++i) {
    const bool highlighted = i == cursor && showCursor == 1;
    const int attr = highlighted
                         ? static_cast<int>(COLOR_PAIR(cursorPair) | extraAttr | A_BOLD)
                         : static_cast<int>(COLOR_PAIR(normalPair) | extraAttr);
    wattron(win, attr);
    mvwprintw(win, i, 0, "%s", checked[i] != 0 ? "[x] " : "[ ] ");
    mvwprintw(win, i, 4, "%s", items[i]);
    const int len = static_cast<int>(strlen(items[i]));
    for (int k = len; k < itemWidth; ++k) waddch(win, ' ');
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
  } else if (key == KEY_DOWN) {
    if (cursor < count - 1) {
      ++cursor;
      draw();
    }
  } else if (key == KEY_UP) {
    if (cursor > 0) {
      --cursor;
      draw();
    }
  }
}

char* ChoiceList::getChecked(int* countOut) const {
  char* copy = static_cast<char*>(malloc(count > 0 ? static_cast<size_t>(count) : 1));
  if (copy == nullptr) throw std::bad_alloc();
  if (count > 0) memcpy(copy, checked, static_cast<size_t>(count));
  if (countOut != nullptr) *countOut = count;
  return copy;
}

void ChoiceList::setExtraAttr(int attr) { extraAttr = attr; }

void ChoiceList::setShowCursor(int flag) { showCursor = static_cast<char>(flag); }
