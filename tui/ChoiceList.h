// A vertical list of check boxes ("[x] " or "[ ] " before each item) with a cursor row
// that can be highlighted. Owns copies of its items; getChecked hands the caller a
// malloc'ed copy of the marks to free().
#pragma once

#include "tui/Window.h"

class ChoiceList : public Window {
 public:
  // Most items a choice list holds.
  static constexpr int kMaxItems = 100;

  // Copies the `count` items (1 to 100; more are cut to 100) and, when given, the first
  // `count` bytes of initialChecked as marks (non-zero = marked). The window is count rows
  // by longest + 4 columns at (y, x) of the parent; cursor on row 0, shown; keypad on.
  ChoiceList(Window* parent, int count, const char* const* items, const char* initialChecked, int y,
             int x, int normalPair, int cursorPair);
  ~ChoiceList() override;

  // Hides the terminal cursor and draws every row.
  void draw() override;
  // Moves the window's cursor to the last column of the cursor row.
  void placeCursor();
  // Space and Enter toggle the cursor row's mark, KEY_DOWN and KEY_UP move the cursor by
  // one row; each change redraws. Keys that change nothing are ignored.
  void handleKey(int key);
  // A new malloc'ed array of the marks in row order (the caller frees it with free());
  // their number is stored through countOut.
  char* getChecked(int* countOut) const;
  int getCursor() const { return cursor; }
  // Attribute OR-ed into every row (0 or A_BOLD); used at the next draw.
  void setExtraAttr(int attr);
  // 1: the cursor row is highlighted at the next draw; 0: it is not.
  void setShowCursor(int flag);

 protected:
  int cursor;
  int itemWidth;
  int normalPair;
  int cursorPair;
  char** items;
  char checked[kMaxItems];
  int count;
  char showCursor;
  int extraAttr;
};
