/*
 * Label draws a one-row caption whose window width comes from the text length. setStyle only
 * stores the highlight, and draw applies it by splitting the text at a clamped length.
 */
#include "tui/Label.h"

#include <cstdlib>
#include <cstring>

Label::Label(Window* parent, int y, int x, const char* text)
    : Window(parent, y, x, 1, static_cast<int>(strlen(text != nullptr ? text : ""))),
      text(copyText(text)),
      highlightPair(-1),
      highlightLength(0) {
  create();
}

Label::~Label() { free(text); }

void Label::setStyle(int highlightPair, int highlightLength) {
  this->highlightPair = highlightPair;
  this->highlightLength = highlightLength;
}

void Label::draw() {
  if (win == nullptr) return;
  Window::draw();
  if (highlightPair < 0) {
    mvwprintw(win, 0, 0, "%s", text);
    return;
  }
  const int len = static_cast<int>(strlen(text));
  // The highlight length is clamped to [0, len]. For example, length 3 on "Name" colours "Nam" and
  // prints "e" from column 3.
  int h = highlightLength;
  if (h < 0) h = 0;
  if (h > len) h = len;
  wattron(win, COLOR_PAIR(highlightPair));
  mvwaddnstr(win, 0, 0, text, h);
  wattroff(win, COLOR_PAIR(highlightPair));
  // The rest in the background pair, which stays on afterwards.
  wattron(win, COLOR_PAIR(bgPair));
  mvwprintw(win, 0, h, "%s", text + h);
}
