// A single-selection vertical list, one item a row, as high as it has items; the
// selected row is marked "$ " and drawn bold in its own pair. Owns copies of its items.
#pragma once

#include "tui/Window.h"

class List : public Window {
 public:
  // Copies the `count` items (1 or more); the window is count rows by longest + 2
  // columns at (y, x) of the parent; row 0 selected; keypad on.
  List(Window* parent, int count, const char* const* items, int y, int x, int normalPair,
       int selectedPair);
  ~List() override;

  void draw() override;
  // Moves the window's cursor to the last column of the selected row.
  void placeCursor();
  int getSelected() const { return selected; }
  // Selects `row` when it is a valid row; anything else is ignored. No redraw.
  void setSelected(int row);
  // KEY_DOWN and KEY_UP move the selection by one row and redraw; at the ends, and for
  // any other key, nothing happens.
  void handleKey(int key);

 protected:
  int selected;
  int itemWidth;
  int normalPair;
  int selectedPair;
  char** items;
  int count;
};
