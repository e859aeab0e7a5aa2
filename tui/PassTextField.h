// A text field that shows one '*' per character; getText still answers the clear text
// (a malloc'ed copy the caller frees).
#pragma once

#include "tui/TextField.h"

class PassTextField : public TextField {
 public:
  PassTextField(Window* parent, int y, int x, int maxLen, int fieldWidth, int height);
  ~PassTextField() override;

  // Stars for the first min(fieldWidth, length) characters; the rest is not blanked.
  void draw() override;
  // The same edit as the text field, echoing stars.
  void handleKey(int key) override;
  void setText(const char* text) override;
};
