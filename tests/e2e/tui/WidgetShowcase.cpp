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
constexpr int kCtrlQ = 17;

// The widgets that take the focus, in the order Tab moves it over them.
enum Focus { kNameFocus, kPassFocus, kChoicesFocus, kListFocus, kFocusCount };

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

// Starts curses on the terminal, keys read raw and unechoed, with the showcase's colours.
void startTerminal() {
  initscr();
  cbreak();
  noecho();
  raw();
  start_color();
  init_pair(kFocusPair, COLOR_WHITE, COLOR_BLACK);
  init_pair(kScreenPair, COLOR_WHITE, COLOR_BLUE);
  init_pair(kButtonPair, COLOR_BLACK, COLOR_RED);
}

// What was entered, read from the widgets before they go; the texts are the caller's to
// free.
struct Entries {
  char* name = nullptr;
  char* password = nullptr;
  char* checked = nullptr;  // one mark per service
  int count = 0;            // the number of marks
  int selected = 0;         // the index of the interface picked
};

// The showcase's titled window and its widgets, made in the middle of `root` and deleted
// with it.
class Showcase {
 public:
  explicit Showcase(Window* root) {
    const int height = 20;
    const int width = 70;
    screen = new Window(root, (LINES - height) / 2, (COLS - width) / 2, height, width);
    screen->create();
    screen->setTitle("Widget showcase", kScreenPair);
    screen->setColors(kScreenPair, kScreenPair, 1);

    nameLabel = new Label(screen, 4, 3, "Name:");
    name = new TextField(screen, 4, 14, 40, 20, 1);
    passLabel = new Label(screen, 5, 3, "Password:");
    pass = new PassTextField(screen, 5, 14, 40, 20, 1);
    const char* services[] = {"POP3", "IMAP", "WebMail"};
    const char marks[] = {1, 0, 1};
    choices = new ChoiceList(screen, 3, services, marks, 7, 3, kScreenPair, kFocusPair);
    const char* interfaces[] = {"all", "eth0"};
    list = new List(screen, 2, interfaces, 7, 30, kScreenPair, kFocusPair);
    text = new FormatLabel(
        "Type into the fields, toggle the services with Space and pick an interface with "
        "the arrow keys.",
        11, 3, screen, 40, 2);
    ok = new Button(screen, 15, 20, 3, 6, "OK", kButtonPair);
    exitButton = new Button(screen, 15, 40, 3, 6, "Exit", kButtonPair);
    for (Window* w :
         {static_cast<Window*>(name), static_cast<Window*>(pass), static_cast<Window*>(text)})
      w->setColors(kScreenPair, kScreenPair, 1);
  }

  ~Showcase() {
    for (Window* w :
         {static_cast<Window*>(nameLabel), static_cast<Window*>(name),
          static_cast<Window*>(passLabel), static_cast<Window*>(pass),
          static_cast<Window*>(choices), static_cast<Window*>(list), static_cast<Window*>(text),
          static_cast<Window*>(ok), static_cast<Window*>(exitButton), screen})
      delete w;
  }

  Showcase(const Showcase&) = delete;
  Showcase& operator=(const Showcase&) = delete;

  // Draws the window and every widget in it.
  void draw() {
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
  }

  // Passes the keys to the focused widget, Tab to the next one, until Ctrl-Q.
  void run() {
    for (;;) {
      WINDOW* keys = showFocus();
      update_panels();
      doupdate();
      const int key = wgetch(keys);
      if (key == kCtrlQ) return;
      if (key == '\t') {
        focus = (focus + 1) % kFocusCount;
      } else {
        handleKey(key);
      }
    }
  }

  // What the widgets hold now.
  Entries entries() const {
    Entries e;
    e.name = name->getText();
    e.password = pass->getText();
    e.checked = choices->getChecked(&e.count);
    e.selected = list->getSelected();
    return e;
  }

 private:
  // Marks the focused widget (its label, the check list's cursor, the text cursor in a
  // field) and answers the window its keys are read from.
  WINDOW* showFocus() {
    styleLabel(nameLabel, focus == kNameFocus);
    styleLabel(passLabel, focus == kPassFocus);
    choices->setShowCursor(focus == kChoicesFocus ? 1 : 0);
    choices->draw();
    if (focus == kNameFocus || focus == kPassFocus) {
      TextField* field = focus == kNameFocus ? name : pass;
      curs_set(1);
      field->placeCursor();
      return field->getWin();
    }
    if (focus == kChoicesFocus) return choices->getWin();
    curs_set(0);
    return list->getWin();
  }

  // Gives `key` to the focused widget.
  void handleKey(int key) {
    switch (focus) {
      case kNameFocus:
        name->handleKey(key);
        break;
      case kPassFocus:
        pass->handleKey(key);
        break;
      case kChoicesFocus:
        choices->handleKey(key);
        break;
      default:
        list->handleKey(key);
        break;
    }
  }

  Window* screen;
  Label* nameLabel;
  TextField* name;
  Label* passLabel;
  PassTextField* pass;
  ChoiceList* choices;
  List* list;
  FormatLabel* text;
  Button* ok;
  Button* exitButton;
  int focus = kNameFocus;
};

// Writes `entries` to the file at `path`, one "key=value" line each; false when the file
// cannot be opened.
bool writeEntries(const char* path, const Entries& entries) {
  FILE* out = fopen(path, "w");
  if (out == nullptr) return false;
  fprintf(out, "name=%s\npassword=%s\nchecked=", entries.name, entries.password);
  for (int i = 0; i < entries.count; ++i) fputc(entries.checked[i] != 0 ? '1' : '0', out);
  fprintf(out, "\nselected=%d\n", entries.selected);
  fclose(out);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <result file>\n", argv[0]);
    return 2;
  }
  startTerminal();
  Window* root = new Window(stdscr, nullptr);
  root->setColors(kScreenPair, kScreenPair, 0);
  root->draw();

  Entries entries;
  {
    Showcase showcase(root);
    showcase.draw();
    showcase.run();
    entries = showcase.entries();
  }
  endwin();
  delete root;

  const bool written = writeEntries(argv[1], entries);
  free(entries.name);
  free(entries.password);
  free(entries.checked);
  return written ? 0 : 1;
}
