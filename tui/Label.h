// A static line of text exactly as wide as the text, whose leading characters can be
// drawn in a second colour pair (the focus mark of a field's caption). Owns its text.
#pragma once

#include "tui/Window.h"

class Label : public Window {
 public:
  // One row as wide as the text, created at (y, x) of the parent; no highlight.
  Label(Window* parent, int y, int x, const char* text);
  ~Label() override;

  // Draws the first `highlightLength` characters (0 to the text's length) in
  // `highlightPair`; a negative pair turns the highlight off. Used at the next draw.
  void setStyle(int highlightPair, int highlightLength);
  // The label's own text; stays owned by the label.
  const char* getText() const { return text; }
  void draw() override;

 protected:
  char* text;
  int highlightPair;
  int highlightLength;
};
