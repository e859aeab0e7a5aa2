// A one-line text entry of fixed visible width over a text of at most maxLen
// characters, edited only at its end; shows the tail of a longer text. Owns its buffer;
// getText hands the caller a copy to free().
#pragma once

#include "tui/Window.h"

class TextField : public Window {
 public:
  // Window one column wider than `fieldWidth` (room for the cursor after a full field),
  // `height` rows; an empty text of at most `maxLen` characters; keypad on.
  TextField(Window* parent, int y, int x, int maxLen, int fieldWidth, int height);
  ~TextField() override;

  // Blanks the field and prints the visible tail of the text.
  void draw() override;
  // Applies one key: 127, 8 and KEY_BACKSPACE delete the last character, printable
  // ASCII is appended while there is room, anything else is ignored. Rewrites only the
  // characters that change and leaves the cursor at the insertion point.
  virtual void handleKey(int key);
  // Replaces the text (a null text changes nothing; a longer text is cut to maxLen).
  // Does not redraw.
  virtual void setText(const char* text);

  // A new malloc'ed copy of the text; the caller frees it with free().
  char* getText() const;
  // Moves the window's cursor to the insertion point.
  void placeCursor();

 protected:
  // The edit of handleKey, echoing the text itself or, with `stars`, one '*' per
  // character. Answers 1 when a character was appended that still fits the field.
  int applyKey(int key, bool stars);
  // Writes `count` characters of the text from index `from` (or as many stars) at (r, c).
  void echoAt(int r, int c, int from, int count, bool stars);

  int fieldWidth;
  char* buffer;
  int length;
  int row;
  int col;
  int maxLen;
  int scroll;
};
