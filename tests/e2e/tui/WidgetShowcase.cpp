// A small full-screen program built only from the widgets, for driving them on a real
// terminal (a tmux pane): a titled window with a text field, a password field, a check
// list, a selection list, a justified text and two buttons. Tab moves the focus over
// the field, the password field, the check list and the list; the other keys go to the
// focused widget; Ctrl-Q ends the program and writes what was entered to the file named
// by the first argument.
#include <curses.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/FormatLabel.h"
#include "tui/Label.h"
#include "tui/List.h"
#include "tui/PassTextField.h"
#include "tui/TextField.h"

namespace {

constexpr int kFocusPair = 1;
constexpr int kScreenPair = 2;
constexpr int kButtonPair = 3;

void styleLabel(Label* label, bool focused) {
  const int len = static_cast<int>(strlen(label->getText()));
  if (focused) {
    label->setColors(kScreenPair, kFocusPair, 1);
    label->setStyle(kFocusPair, len - 1);
  } else {
    label->setColors(kScreenPair, kScreenPair, 1);
    label->setStyle(kScreenPair, len);
  }
  label->draw();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <result file>\n", argv[0]);
    return 2;
  }
  initscr();
  cbreak();
  noecho();
  raw();
  start_color();
  init_pair(kFocusPair, COLOR_WHITE, COLOR_BLACK);
  init_pair(kScreenPair, COLOR_WHITE, COLOR_BLUE);
  init_pair(kButtonPair, COLOR_BLACK, COLOR_RED);

  Window* root = new Window(stdscr, nullptr);
  root->setColors(kScreenPair, kScreenPair, 0);
  root->draw();

  const int height = 20;
  const int width = 70;
  Window* screen = new Window(root, (LINES - height) / 2, (COLS - width) / 2, height, width);
  screen->create();
  screen->setTitle("Widget showcase", kScreenPair);
  screen->setColors(kScreenPair, kScreenPair, 1);

  Label* nameLabel = new Label(screen, 4, 3, "Name:");
  TextField* name = new TextField(screen, 4, 14, 40, 20, 1);
  Label* passLabel = new Label(screen, 5, 3, "Password:");
  PassTextField* pass = new PassTextField(screen, 5, 14, 40, 20, 1);
  const char* services[] = {"POP3", "IMAP", "WebMail"};
  const char marks[] = {1, 0, 1};
  ChoiceList* choices = new ChoiceList(screen, 3, services, marks, 7, 3, kScreenPair, kFocusPair);
  const char* interfaces[] = {"all", "eth0"};
  List* list = new List(screen, 2, interfaces, 7, 30, kScreenPair, kFocusPair);
  FormatLabel* text = new FormatLabel(
      "Type into the fields, toggle the services with Space and pick an interface with "
      "the arrow keys.",
      11, 3, screen, 40, 2);
  Button* ok = new Button(screen, 15, 20, 3, 6, "OK", kButtonPair);
  Button* exitButton = new Button(screen, 15, 40, 3, 6, "Exit", kButtonPair);
  for (Window* w :
       {static_cast<Window*>(name), static_cast<Window*>(pass), static_cast<Window*>(text)})
    w->setColors(kScreenPair, kScreenPair, 1);

  screen->draw();
  name->draw();
  pass->draw();
  choices->setShowCursor(0);
  choices->draw();
  list->draw();
  text->draw();
  ok->setStyle(kButtonPair, 0);
  exitButton->setStyle(kButtonPair, 0);
  ok->draw();
  exitButton->draw();

  int focus = 0;  // 0 name, 1 password, 2 check list, 3 list
  for (;;) {
    styleLabel(nameLabel, focus == 0);
    styleLabel(passLabel, focus == 1);
    choices->setShowCursor(focus == 2 ? 1 : 0);
    choices->draw();
    WINDOW* keys = list->getWin();
    if (focus == 0 || focus == 1) {
      TextField* field = focus == 0 ? name : pass;
      curs_set(1);
      field->placeCursor();
      keys = field->getWin();
    } else if (focus == 2) {
      keys = choices->getWin();
    } else {
      curs_set(0);
    }
    update_panels();
    doupdate();
    const int key = wgetch(keys);
    if (key == 17) break;  // Ctrl-Q
    if (key == '\t') {
      focus = (focus + 1) % 4;
    } else if (focus == 0) {
      name->handleKey(key);
    } else if (focus == 1) {
      pass->handleKey(key);
    } else if (focus == 2) {
      choices->handleKey(key);
    } else {
      list->handleKey(key);
    }
  }

  char* nameText = name->getText();
  char* passText = pass->getText();
  int count = 0;
  char* checked = choices->getChecked(&count);
  const int selected = list->getSelected();
  for (Window* w :
       {static_cast<Window*>(nameLabel), static_cast<Window*>(name),
        static_cast<Window*>(passLabel), static_cast<Window*>(pass), static_cast<Window*>(choices),
        static_cast<Window*>(list), static_cast<Window*>(text), static_cast<Window*>(ok),
        static_cast<Window*>(exitButton), screen})
    delete w;
  endwin();
  delete root;

  FILE* out = fopen(argv[1], "w");
  if (out == nullptr) return 1;
  fprintf(out, "name=%s\npassword=%s\nchecked=", nameText, passText);
  for (int i = 0; i < count; ++i) fputc(checked[i] != 0 ? '1' : '0', out);
  fprintf(out, "\nselected=%d\n", selected);
  fclose(out);
  free(nameText);
  free(passText);
  free(checked);
  return 0;
}
