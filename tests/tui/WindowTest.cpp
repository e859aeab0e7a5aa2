// Window: the title frame, centred lines, client sizes, panel moves, sizes of windows
// that were never created, and touching up to the root, read back from curses.
#include "tui/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tui/CursesTerminal.h"
#include "tui/Label.h"
#include "tui/WidgetFixture.h"

using zuv::test::boldAt;
using zuv::test::cellAt;
using zuv::test::fillWindow;
using zuv::test::isAcs;
using zuv::test::pairAt;
using zuv::test::rowText;

namespace {

class WindowTest : public zuv::test::WidgetFixture {
 protected:
  // A created plain window under the root.
  std::unique_ptr<Window> makeWindow(int y, int x, int h, int w) {
    auto win = std::make_unique<Window>(root.get(), y, x, h, w);
    win->create();
    return win;
  }
};

TEST_F(WindowTest, WrappedWindowTakesPositionAndSizeOfTheCursesWindow) {
  EXPECT_EQ(root->getY(), 0);
  EXPECT_EQ(root->getX(), 0);
  EXPECT_EQ(root->getHeight(), 60);
  EXPECT_EQ(root->getWidth(), 200);
  EXPECT_EQ(root->getPanel(), nullptr);

  Window none(static_cast<WINDOW*>(nullptr), nullptr);
  EXPECT_EQ(none.getY(), -1);
  EXPECT_EQ(none.getX(), -1);
  EXPECT_EQ(none.getHeight(), -1);
  EXPECT_EQ(none.getWidth(), -1);
}

TEST_F(WindowTest, TitleFrameOfSixtyColumnsWithFiveCharacterTitle) {
  auto win = makeWindow(2, 3, 10, 60);
  win->setTitle("Setup", 1);
  win->setColors(2, 2, 1);
  win->draw();
  WINDOW* w = win->getWin();

  // Border on rows 0 and 9, columns 0 and 59, in the background pair with bold.
  EXPECT_TRUE(isAcs(w, 0, 0, ACS_ULCORNER));
  EXPECT_TRUE(isAcs(w, 0, 59, ACS_URCORNER));
  EXPECT_TRUE(isAcs(w, 9, 0, ACS_LLCORNER));
  EXPECT_TRUE(isAcs(w, 9, 59, ACS_LRCORNER));
  for (int c = 1; c < 59; ++c) {
    EXPECT_TRUE(isAcs(w, 0, c, ACS_HLINE)) << c;
    EXPECT_TRUE(isAcs(w, 9, c, ACS_HLINE)) << c;
  }
  for (int r : {1, 3, 4, 5, 6, 7, 8}) {
    EXPECT_TRUE(isAcs(w, r, 0, ACS_VLINE)) << r;
    EXPECT_TRUE(isAcs(w, r, 59, ACS_VLINE)) << r;
  }
  EXPECT_EQ(pairAt(w, 0, 0), 2);
  EXPECT_TRUE(boldAt(w, 0, 0));

  // Row 1: blanked from column 1 to 58 in the title's pair, the title from column 27.
  EXPECT_EQ(rowText(w, 1, 1, 58), std::string(26, ' ') + "Setup" + std::string(27, ' '));
  for (int c = 1; c <= 58; ++c) EXPECT_EQ(pairAt(w, 1, c), 1) << c;
  EXPECT_EQ(rowText(w, 1, 27, 5), "Setup");

  // Row 2: the separator with its tees.
  EXPECT_TRUE(isAcs(w, 2, 0, ACS_LTEE));
  for (int c = 1; c <= 58; ++c) EXPECT_TRUE(isAcs(w, 2, c, ACS_HLINE)) << c;
  EXPECT_TRUE(isAcs(w, 2, 59, ACS_RTEE));

  // Content starts on row 3, blank in the background pair.
  EXPECT_EQ(rowText(w, 3, 1, 58), std::string(58, ' '));
  EXPECT_EQ(pairAt(w, 3, 5), 2);
  EXPECT_TRUE(boldAt(w, 3, 5));
}

TEST_F(WindowTest, TitleWiderThanTheWindow) {
  struct Case {
    const char* title;
    std::string row1;  // columns 0 to 5 after the draw
  } cases[] = {
      // (6 - 7) / 2 truncates to 0: printed from column 0, over the border.
      {"ABCDEFG", "ABCDEF"},
      // (6 - 8) / 2 is -1: refused, row 1 keeps its border and the blanks.
      {"ABCDEFGH", "?    ?"},
  };
  for (const Case& tc : cases) {
    auto win = makeWindow(0, 0, 5, 6);
    win->setTitle(tc.title, 1);
    win->draw();
    WINDOW* w = win->getWin();
    std::string row = rowText(w, 1, 0, 6);
    if (tc.row1[0] == '?') {
      EXPECT_TRUE(isAcs(w, 1, 0, ACS_VLINE)) << tc.title;
      EXPECT_TRUE(isAcs(w, 1, 5, ACS_VLINE)) << tc.title;
      EXPECT_EQ(row.substr(1, 4), "    ") << tc.title;
    } else {
      EXPECT_EQ(row, tc.row1) << tc.title;
    }
  }
}

TEST_F(WindowTest, PrintCenteredWithWidthZeroCentresInEightyColumns) {
  auto win = makeWindow(0, 0, 3, 100);
  WINDOW* w = win->getWin();
  fillWindow(w, '#');
  win->printCentered(1, 0, 0, "abcd", static_cast<int>(COLOR_PAIR(3) | A_BOLD));
  // 78 blanks from column 1, the text at (80 - 4) / 2 = 38; columns 0 and 79 on untouched.
  EXPECT_EQ(rowText(w, 1, 0, 1), "#");
  EXPECT_EQ(rowText(w, 1, 1, 78), std::string(37, ' ') + "abcd" + std::string(37, ' '));
  EXPECT_EQ(rowText(w, 1, 79, 21), std::string(21, '#'));
  EXPECT_EQ(pairAt(w, 1, 38), 3);
  EXPECT_TRUE(boldAt(w, 1, 38));
  EXPECT_EQ(pairAt(w, 1, 1), 3);
  // The attribute is switched off again afterwards.
  EXPECT_EQ(getattrs(w) & (A_COLOR | A_BOLD), 0u);
}

TEST_F(WindowTest, PrintCenteredFromAColumn) {
  auto win = makeWindow(0, 0, 3, 40);
  WINDOW* w = win->getWin();
  fillWindow(w, '#');
  win->printCentered(2, 10, 20, "xyz", static_cast<int>(COLOR_PAIR(1)));
  EXPECT_EQ(rowText(w, 2), std::string(11, '#') + std::string(7, ' ') + "xyz" +
                               std::string(8, ' ') + std::string(11, '#'));
}

TEST_F(WindowTest, ClientSizes) {
  struct Case {
    bool boxed;
    bool titled;
    int clientHeight;
    int clientWidth;
  } cases[] = {
      {false, false, 12, 30},
      {true, false, 10, 28},
      {false, true, 8, 28},
      {true, true, 10, 28},
  };
  for (const Case& tc : cases) {
    Window win(root.get(), 0, 0, 12, 30);
    if (tc.boxed) win.setBoxed();
    if (tc.titled) win.setTitle("T", 2);
    EXPECT_EQ(win.clientHeight(), tc.clientHeight) << tc.boxed << tc.titled;
    EXPECT_EQ(win.clientWidth(), tc.clientWidth) << tc.boxed << tc.titled;
  }
}

TEST_F(WindowTest, BoxedWindowDrawsAPlainBox) {
  auto win = makeWindow(1, 1, 4, 8);
  win->setBoxed();
  win->setColors(2, 3, 0);
  win->draw();
  WINDOW* w = win->getWin();
  EXPECT_TRUE(isAcs(w, 0, 0, ACS_ULCORNER));
  EXPECT_TRUE(isAcs(w, 3, 7, ACS_LRCORNER));
  EXPECT_TRUE(isAcs(w, 1, 0, ACS_VLINE));
  EXPECT_TRUE(isAcs(w, 0, 3, ACS_HLINE));
  EXPECT_EQ(rowText(w, 1, 1, 6), "      ");
  // Background pair 2 without bold; the foreground pair is switched on for later text.
  EXPECT_EQ(pairAt(w, 1, 3), 2);
  EXPECT_FALSE(boldAt(w, 1, 3));
  EXPECT_EQ(PAIR_NUMBER(getattrs(w) & A_COLOR), 3);
}

TEST_F(WindowTest, SizeOfAWindowWithoutCursesWindowIsMinusOne) {
  Window win(root.get(), 0, 0, 5, 7);
  EXPECT_EQ(win.getWin(), nullptr);
  EXPECT_EQ(win.getPanel(), nullptr);
  EXPECT_EQ(win.getWidth(), -1);
  EXPECT_EQ(win.getHeight(), -1);
  // Drawing and panel operations have no effect.
  win.draw();
  win.show();
  win.hide();
  win.movePanel(1, 1);
  EXPECT_EQ(win.getWidth(), -1);

  // A window that curses cannot make (here: it would begin above the screen) gets no
  // curses window either.
  Window outside(root.get(), -3, 0, 2, 2);
  outside.create();
  EXPECT_EQ(outside.getWin(), nullptr);
  EXPECT_EQ(outside.getPanel(), nullptr);
  EXPECT_EQ(outside.getHeight(), -1);
  outside.draw();
  outside.touch();
}

TEST_F(WindowTest, SizeComesFromTheCursesWindowAfterCreate) {
  Window win(root.get(), 4, 6, 5, 7);
  win.create();
  win.setSize(20, 30);
  EXPECT_EQ(win.getHeight(), 5);
  EXPECT_EQ(win.getWidth(), 7);
  EXPECT_EQ(getbegy(win.getWin()), 4);
  EXPECT_EQ(getbegx(win.getWin()), 6);

  // A second create keeps the window and panel that exist.
  WINDOW* first = win.getWin();
  PANEL* firstPanel = win.getPanel();
  win.create();
  EXPECT_EQ(win.getWin(), first);
  EXPECT_EQ(win.getPanel(), firstPanel);
  EXPECT_EQ(win.getHeight(), 5);
  // A wrapped window gets no panel from create.
  root->create();
  EXPECT_EQ(root->getWin(), stdscr);
  EXPECT_EQ(root->getPanel(), nullptr);
}

TEST_F(WindowTest, MovePanelIsRelativeToTheParentOrigin) {
  auto outer = makeWindow(2, 10, 20, 60);
  Window child(outer.get(), 0, 0, 3, 4);
  child.create();
  EXPECT_EQ(getbegy(child.getWin()), 2);
  EXPECT_EQ(getbegx(child.getWin()), 10);
  child.movePanel(3, 5);
  EXPECT_EQ(child.getY(), 3);
  EXPECT_EQ(child.getX(), 5);
  EXPECT_EQ(getbegy(child.getWin()), 5);
  EXPECT_EQ(getbegx(child.getWin()), 15);
}

TEST_F(WindowTest, ShowAndHideChangeThePanelStack) {
  auto a = makeWindow(0, 0, 3, 3);
  auto b = makeWindow(0, 0, 3, 3);
  // new_panel puts each panel on top, visible.
  EXPECT_EQ(panel_above(nullptr), a->getPanel());
  EXPECT_EQ(panel_below(nullptr), b->getPanel());
  b->hide();
  EXPECT_TRUE(panel_hidden(b->getPanel()));
  EXPECT_EQ(panel_below(nullptr), a->getPanel());
  b->show();
  EXPECT_FALSE(panel_hidden(b->getPanel()));
  a->hide();
  a->show();
  EXPECT_EQ(panel_below(nullptr), a->getPanel());
}

TEST_F(WindowTest, HiddenPanelsDoNotReachTheScreen) {
  auto back = makeWindow(4, 4, 3, 10);
  auto front = makeWindow(5, 6, 1, 4);
  Label backText(back.get(), 1, 0, "background");
  Label frontText(front.get(), 0, 0, "FRNT");
  backText.draw();
  frontText.draw();
  // The label's panel was made after its window's, so it lies above it; put the front
  // window and its label on top.
  front->show();
  frontText.show();
  update_panels();
  EXPECT_EQ(rowText(newscr, 5, 4, 10), "baFRNTound");
  frontText.hide();
  front->hide();
  update_panels();
  EXPECT_EQ(rowText(newscr, 5, 4, 10), "background");
}

TEST_F(WindowTest, WindowWithoutParentIsPlacedOnTheScreen) {
  Window win(nullptr, 3, 4, 2, 5);
  win.create();
  ASSERT_NE(win.getWin(), nullptr);
  EXPECT_EQ(getbegy(win.getWin()), 3);
  EXPECT_EQ(getbegx(win.getWin()), 4);
  win.movePanel(6, 7);
  EXPECT_EQ(getbegy(win.getWin()), 6);
  EXPECT_EQ(getbegx(win.getWin()), 7);
}

TEST_F(WindowTest, TouchMarksTheWidgetAndEveryAncestor) {
  auto screen = makeWindow(1, 1, 20, 40);
  auto sibling = makeWindow(1, 1, 2, 2);
  Label label(screen.get(), 2, 3, "Name:");
  for (WINDOW* w : {stdscr, screen->getWin(), sibling->getWin(), label.getWin()}) {
    untouchwin(w);
    ASSERT_FALSE(is_wintouched(w));
  }
  label.touch();
  EXPECT_TRUE(is_wintouched(label.getWin()));
  EXPECT_TRUE(is_wintouched(screen->getWin()));
  EXPECT_TRUE(is_wintouched(stdscr));
  EXPECT_FALSE(is_wintouched(sibling->getWin()));
  // The whole window is marked, every row of it.
  for (int r = 0; r < 20; ++r) EXPECT_TRUE(is_linetouched(screen->getWin(), r)) << r;
}

TEST_F(WindowTest, SetTitleReplacesTheTitleAndItsPair) {
  auto win = makeWindow(0, 0, 5, 20);
  char text[] = "First";
  win->setTitle(text, 1);
  text[0] = 'X';  // the window keeps its own copy
  win->setTitle("Second one", 3);
  win->draw();
  EXPECT_EQ(rowText(win->getWin(), 1, 1, 18), "    Second one    ");
  EXPECT_EQ(pairAt(win->getWin(), 1, 5), 3);
  EXPECT_EQ(win->clientHeight(), 1);
}

}  // namespace
