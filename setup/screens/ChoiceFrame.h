// The frame shared by the screens made of a text, a check list, Next and Back (aliases,
// services selection, relay networks): their window, their key loop and how they are
// shown, drawn and moved. The screen that fills a frame owns its widgets.
#pragma once

#include "setup/WizardState.h"

class Window;
class FormatLabel;
class ChoiceList;
class Button;

struct ChoiceFrame {
  Window* window = nullptr;
  FormatLabel* text = nullptr;
  ChoiceList* list = nullptr;  // may stay null: a screen without rows to choose from
  Button* nextButton = nullptr;
  Button* backButton = nullptr;

  // Makes the titled window, height x width, centred across and at (screen height - 17)
  // / 2 down, and the text in it at row 3; the list and buttons come from the screen.
  void build(const char* title, const char* textLines, int height, int width);
  // Shows or hides the window, the text, the list, Next and Back.
  void show();
  void hide();
  // Shows and draws everything, Next highlighted with focus 1, Back with focus 2.
  void draw(int focus);
  // The key loop while currentScreen is `screen`; *focus is 0 for the list, 1 for Next,
  // 2 for Back. Pressing Next or Back runs pressNext or pressBack and ends the loop.
  void runKeys(ScreenId screen, int* focus, void (*pressNext)(), void (*pressBack)());
  // Moves the window to row `row`, centred across, and its widgets with it.
  void recenter(int row);
};
