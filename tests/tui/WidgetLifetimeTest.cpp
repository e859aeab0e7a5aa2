// Every widget is released through the Window destructor: its panel leaves the panel
// stack, and (in the AddressSanitizer build) no text, item or buffer copy is leaked.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/CursesTerminal.h"
#include "tui/FormatLabel.h"
#include "tui/Label.h"
#include "tui/List.h"
#include "tui/PassTextField.h"
#include "tui/TextField.h"

using zuv::test::CursesTerminal;

namespace {

int panelCount() {
  int n = 0;
  for (PANEL* p = panel_above(nullptr); p != nullptr; p = panel_above(p)) ++n;
  return n;
}

TEST(WidgetLifetimeTest, EveryWidgetIsReleasedThroughTheBaseDestructor) {
  CursesTerminal term;
  ASSERT_TRUE(term.ok());
  Window* root = new Window(stdscr, nullptr);
  const char* items[] = {"first", "second item", "third"};
  const char marks[] = {1, 0, 1};

  for (int round = 0; round < 3; ++round) {
    Window* screen = new Window(root, 1, 1, 40, 100);
    screen->create();
    screen->setTitle("Screen", 2);
    screen->setTitle("Screen title replaced", 2);
    std::vector<Window*> widgets = {
        new Button(screen, 3, 2, 3, 6, "OK", 3),
        new Label(screen, 7, 2, "Password:"),
        new TextField(screen, 8, 2, 50, 20, 1),
        new PassTextField(screen, 9, 2, 50, 20, 1),
        new List(screen, 3, items, 10, 2, 2, 1),
        new ChoiceList(screen, 3, items, marks, 14, 2, 2, 1),
        new FormatLabel("Some words to wrap over a few lines of the label.", 18, 2, screen, 12, 2),
        new FormatLabel("", 18, 2, screen, 12, 2),  // no lines: no window
        new Window(screen, 0, 0, 2, 2),             // never created
    };
    static_cast<TextField*>(widgets[2])->setText("typed text");
    static_cast<TextField*>(widgets[3])->handleKey('p');
    for (Window* w : widgets) w->draw();
    EXPECT_EQ(panelCount(), 8);  // the screen and its seven created widgets

    char* copy = static_cast<TextField*>(widgets[2])->getText();
    EXPECT_STREQ(copy, "typed text");
    free(copy);
    int count = 0;
    char* checked = static_cast<ChoiceList*>(widgets[5])->getChecked(&count);
    EXPECT_EQ(count, 3);
    free(checked);

    for (Window* w : widgets) delete w;
    EXPECT_EQ(panelCount(), 1);
    delete screen;
    EXPECT_EQ(panelCount(), 0);
  }
  delete root;  // deletes stdscr, which the root owns
}

}  // namespace
