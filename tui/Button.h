// A coloured block with one centred line of text. It reads no keys: the screen that
// holds it decides what Enter or Space does. Owns a copy of its text.
#pragma once

#include "tui/Window.h"

class Button : public Window {
 public:
  // Builds and creates the button; the text goes on row (height - 1) / 2, centred.
  // `pair` colours the whole button.
  Button(Window* parent, int y, int x, int height, int width, const char* text, int pair);
  ~Button() override;

  // Text colour pair (-1: the button's own pair) and bold flag, used at the next draw.
  void setStyle(int focusPair, int focusBold);
  void draw() override;
  // A_BOLD on or off when the style asks for bold; nothing otherwise.
  void boldOn();
  void boldOff();
  // Moves the window's cursor just after the text.
  void placeCursor();

 protected:
  int textRow;
  int textCol;
  char* text;
  int pair;
  int focusPair;
  int focusBold;
};
