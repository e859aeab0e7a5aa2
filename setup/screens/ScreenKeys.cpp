/*
 * Implements the terminal setup and one-key reads the screens' key loops use for a focused button
 * or text field.
 */
#include "setup/screens/ScreenKeys.h"

#include <curses.h>

#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "tui/Button.h"
#include "tui/TextField.h"
#include "tui/Window.h"

void prepareScreenKeys(Window* window) {
  noecho();
  keypad(window->getWin(), TRUE);
  nodelay(stdscr, TRUE);
}

ButtonKey readButtonKey(Button* button, Button* next) {
  button->placeCursor();
  int key = readKey(button->getWin());
  if (pressesButton(key)) return ButtonKey::kPressed;
  // Any key other than a press or TAB leaves the button and the screen as they are.
  if (key != kKeyTab) return ButtonKey::kOther;
  styleButton(button, false);
  if (next != nullptr) styleButton(next, true);
  button->draw();
  if (next != nullptr) next->draw();
  return ButtonKey::kTabbed;
}

bool readFieldKey(TextField* field) {
  int key = readKey(field->getWin());
  // Leaving keys never reach the field, so TAB and Enter are never added to its text.
  if (leavesField(key)) return true;
  field->handleKey(key);
  return false;
}
