/*
 * A password field that reuses TextField's buffer and edit logic but echoes one '*' per character,
 * both in the full redraw and in the per-key echo.
 */
#include "tui/PassTextField.h"

#include <cstring>

PassTextField::PassTextField(Window* parent, int y, int x, int maxLen, int fieldWidth, int height)
    : TextField(parent, y, x, maxLen, fieldWidth, height) {}

PassTextField::~PassTextField() = default;

void PassTextField::draw() {
  if (win == nullptr) return;
  Window::draw();
  length = static_cast<int>(strlen(buffer));
  echoAt(row, col, 0, length < fieldWidth ? length : fieldWidth, true);
}

void PassTextField::handleKey(int key) {
  if (applyKey(key, true) == 1) draw();
}

void PassTextField::setText(const char* text) { TextField::setText(text); }
