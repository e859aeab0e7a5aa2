/*
 * Builds a button as a created curses window whose text position is fixed once, in the
 * constructor. draw repaints the whole window in the button's pair, then prints the text in the
 * colour and bold that setStyle last set. placeCursor puts the cursor after that text.
 */
#include "tui/Button.h"

#include <cstdlib>
#include <cstring>

Button::Button(Window* parent, int y, int x, int height, int width, const char* text, int pair)
    : Window(parent, y, x, height, width),
      textRow((height - 1) / 2),
      textCol(0),
      text(copyText(text)),
      pair(pair),
      focusPair(-1),
      focusBold(0) {
  const int len = static_cast<int>(strlen(this->text));
  // Rounded down, also when the text is wider than the button (then the column is
  // negative and the text is not drawn).
  const int room = width - len;
  // With width 6 and "OK", room is 4, so the text starts at column 2; with width 4 and a
  // seven-letter text, room is -3 and the column is (-3 - 1) / 2 = -2, because integer division
  // truncates toward zero.
  textCol = room >= 0 ? room / 2 : (room - 1) / 2;
  create();
}

Button::~Button() { free(text); }

void Button::setStyle(int focusPair, int focusBold) {
  this->focusPair = focusPair;
  this->focusBold = focusBold;
}

void Button::draw() {
  if (win == nullptr) return;
  wbkgd(win, COLOR_PAIR(pair));
  boldOn();
  if (focusPair >= 0) {
    wattron(win, COLOR_PAIR(focusPair));
    mvwprintw(win, textRow, textCol, "%s", text);
    wattroff(win, COLOR_PAIR(focusPair));
  } else {
    mvwprintw(win, textRow, textCol, "%s", text);
  }
  boldOff();
}

void Button::boldOn() {
  if (focusBold == 1 && win != nullptr) wattron(win, A_BOLD);
}

void Button::boldOff() {
  if (focusBold == 1 && win != nullptr) wattroff(win, A_BOLD);
}

void Button::placeCursor() {
  if (win != nullptr) wmove(win, textRow, textCol + static_cast<int>(strlen(text)));
}
