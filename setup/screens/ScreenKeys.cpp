#include "setup/screens/ScreenKeys.h"

#include <curses.h>

#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "tui/Button.h"
#include "tui/Window.h"

void prepareScreenKeys(Window* window) {
  noecho();
  keypad(window->getWin(), TRUE);
  nodelay(stdscr, TRUE);
}

ButtonKey readButtonKey(Button* button, Button* next) {
  button->placeCursor();
  int key = readKey(button->getWin());
  if (key == 10 || key == 32) return ButtonKey::kPressed;
  if (key != 9) return ButtonKey::kOther;
  styleButton(button, false);
  if (next != nullptr) styleButton(next, true);
  button->draw();
  if (next != nullptr) next->draw();
  return ButtonKey::kTabbed;
}
