/*
 * A bounded text entry. The buffer holds up to maxLen characters, handleKey edits only its end
 * through applyKey, and draw shows the last fieldWidth characters. applyKey repaints
 * incrementally, writing one character or shifting the view with echoAt, while draw and
 * placeCursor recompute from length.
 */
#include "tui/TextField.h"

#include <cstdlib>
#include <cstring>
#include <new>

TextField::TextField(Window* parent, int y, int x, int maxLen, int fieldWidth, int height)
    : Window(parent, y, x, height, fieldWidth + 1),
      fieldWidth(fieldWidth),
      buffer(nullptr),
      length(0),
      row(0),
      col(0),
      maxLen(maxLen < 0 ? 0 : maxLen),
      scroll{0} {
  // maxLen + 1 zeroed bytes keep the buffer terminated even when it is full.
  buffer = static_cast<char*>(calloc(static_cast<size_t>(this->maxLen) + 1, 1));
  if (buffer == nullptr) throw std::bad_alloc();
  create();
  if (win != nullptr) keypad(win, TRUE);
}

TextField::~TextField() { free(buffer); }

void TextField::draw() {
  if (win == nullptr) return;
  Window::draw();
  // scroll skips the characters left of the view: length 12 in a width of 8 starts printing at
  // index 4.
  scroll = length > fieldWidth ? length - fieldWidth : 0;
  mvwprintw(win, row, col, "%*s", fieldWidth + 1, "");
  mvwprintw(win, row, col, "%s", buffer + scroll);
}

void TextField::handleKey(int key) { applyKey(key, false); }

void TextField::setText(const char* text) {
  if (text == nullptr) return;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(maxLen)) n = static_cast<size_t>(maxLen);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  length = static_cast<int>(n);
}

char* TextField::getText() const { return copyText(buffer); }

void TextField::placeCursor() {
  if (win != nullptr) wmove(win, row, col + (length < fieldWidth ? length : fieldWidth));
}

void TextField::echoAt(int r, int c, int from, int count, bool stars) {
  if (wmove(win, r, c) == ERR) return;
  for (int i = 0; i < count; ++i)
    waddch(win, stars ? '*' : static_cast<unsigned char>(buffer[from + i]));
}

int TextField::applyKey(int key, bool stars) {
  if (win == nullptr) return 0;
  const int w = fieldWidth;
  if (key == 127 || key == 8 || key == KEY_BACKSPACE) {
    if (length == 0) return 0;
    --length;
    buffer[length] = '\0';
    // While the text still fills or overflows the field after deleting, the tail is rewritten from
    // length - w: with width 8 and length now 9, indices 1 to 8 are shown.
    if (length >= w) {
      // The view onto the text moves one step back.
      echoAt(row, col, length - w, w, stars);
    } else {
      mvwaddch(win, row, col + length, ' ');
      wmove(win, row, col + length);
    }
    return 0;
  }
  if (key >= 0x20 && key <= 0x7E) {
    if (length >= maxLen) return 0;
    wmove(win, row, col + length);
    buffer[length] = static_cast<char>(key);
    ++length;
    buffer[length] = '\0';
    // Up to w characters the new one lands at its own column; beyond that the whole view shifts.
    if (length <= w) {
      waddch(win, stars ? '*' : static_cast<chtype>(key));
      return 1;
    }
    // The text moves one step to the left.
    echoAt(row, col, length - w, w, stars);
    return 0;
  }
  return 0;
}
