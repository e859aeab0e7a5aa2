/*
 * Holds and runs the window, text, optional check list and Next/Back buttons of a choice screen.
 * build makes the window and text, and the owning screen adds the list and buttons. draw shows and
 * paints them with the focused button highlighted. runKeys routes each key to the list or to a
 * button until a press hands control to the screen's callback. Focus lives in the screen's own
 * variable, passed by pointer, so it survives between visits.
 */
#include "setup/screens/ChoiceFrame.h"

#include <curses.h>
#include <initializer_list>

#include "setup/TerminalEvents.h"
#include "setup/screens/ScreenKeys.h"
#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/FormatLabel.h"
#include "tui/Window.h"

void ChoiceFrame::build(const char* title, const char* textLines, int height, int width) {
  // The row ignores `height`: every choice screen is placed as if it were 17 lines high, the same
  // row the screens pass to recenter.
  window = new Window(rootWindow, (screenHeight - 17) / 2, centredColumn(width), height, width);
  window->create();
  window->setTitle(title, PAIR_SCREEN);
  window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  // Bold is switched on in the window's curses window, so later output in it is bold.
  wattron(window->getWin(), A_BOLD);
  text = new FormatLabel(textLines, 3, 1, window, width - 2, 2);
  text->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
}

void ChoiceFrame::show() {
  for (Window* w : {window, static_cast<Window*>(text), static_cast<Window*>(list),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    if (w != nullptr) w->show();
  }
}

namespace {

// The focus indices of a choice screen, in TAB order: its list, Next, Back.
constexpr int kFocusList = 0;
constexpr int kFocusNext = 1;
constexpr int kFocusBack = 2;

}  // namespace

void ChoiceFrame::hide() {
  for (Window* w : {window, static_cast<Window*>(text), static_cast<Window*>(list),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    if (w != nullptr) w->hide();
  }
}

void ChoiceFrame::draw(int focus) {
  // Shown first, so panels hidden by build or hide are visible before painting.
  show();
  window->draw();
  text->draw();
  // Any focus other than 1 or 2, such as 0 for the list, leaves both buttons plain.
  styleButton(nextButton, focus == kFocusNext);
  styleButton(backButton, focus == kFocusBack);
  nextButton->draw();
  backButton->draw();
  if (list != nullptr) list->draw();
  refreshPanels();
}

void ChoiceFrame::runKeys(ScreenId screen, int* focus, void (*pressNext)(), void (*pressBack)()) {
  prepareScreenKeys(window);
  // Without a list the screen itself reads the keys of focus 0, and TAB moves on to Next.
  WINDOW* listKeys = list != nullptr ? list->getWin() : window->getWin();
  while (currentScreen == screen) {
    switch (*focus) {
      case kFocusList: {
        if (list != nullptr) list->placeCursor();
        int key = readKey(listKeys);
        if (key == kKeyTab) {
          styleButton(nextButton, true);
          nextButton->draw();
          // The text cursor is hidden while a button has focus.
          curs_set(0);
          *focus = kFocusNext;
        } else if (list != nullptr) {
          list->handleKey(key);
        }
        refreshPanels();
        break;
      }
      default: {
        // Next passes TAB on to Back; Back (any other focus) back to the list.
        const bool onNext = *focus == kFocusNext;
        ButtonKey key =
            onNext ? readButtonKey(nextButton, backButton) : readButtonKey(backButton, nullptr);
        if (key == ButtonKey::kPressed) {
          (onNext ? pressNext : pressBack)();
          return;
        }
        if (key == ButtonKey::kTabbed) {
          *focus = onNext ? kFocusBack : kFocusList;
          refreshPanels();
        }
        break;
      }
    }
  }
}

void ChoiceFrame::recenter(int row) {
  if (window == nullptr) return;
  discardResizeKey(window);
  window->movePanel(row, centredColumn(window->getWidth()));
  for (Window* w : {static_cast<Window*>(text), static_cast<Window*>(list),
                    static_cast<Window*>(nextButton), static_cast<Window*>(backButton)}) {
    // Each widget's panel is moved again to its own getY/getX, so it follows the moved window.
    if (w != nullptr) w->movePanel(w->getY(), w->getX());
  }
}
