// Button and Label: where the text goes, the cursor after a button's text, the focus
// styles, and the label's leading highlight, read back from curses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tui/Button.h"
#include "tui/CursesTerminal.h"
#include "tui/Label.h"
#include "tui/WidgetFixture.h"

using zuv::test::boldAt;
using zuv::test::fillWindow;
using zuv::test::pairAt;
using zuv::test::rowText;

namespace {

class ButtonLabelTest : public zuv::test::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    if (HasFatalFailure()) return;
    openScreen(5, 10, 30, 80);
  }
};

TEST_F(ButtonLabelTest, TextRowAndColumn) {
  struct Case {
    int height;
    int width;
    const char* text;
    int row;
    int col;
  } cases[] = {
      {3, 6, "OK", 1, 2},   {3, 6, "Yes", 1, 1},  {3, 7, "Cance", 1, 1}, {4, 6, "No", 1, 2},
      {1, 6, "Back", 0, 1}, {5, 7, "Next", 2, 1}, {3, 7, "Exit", 1, 1},  {2, 5, "Go", 0, 1},
  };
  for (const Case& tc : cases) {
    Button button(screen.get(), 2, 3, tc.height, tc.width, tc.text, 3);
    button.draw();
    WINDOW* w = button.getWin();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(getbegy(w), 7);
    EXPECT_EQ(getbegx(w), 13);
    const int len = static_cast<int>(std::string(tc.text).size());
    for (int r = 0; r < tc.height; ++r) {
      std::string expected(tc.width, ' ');
      if (r == tc.row) expected.replace(tc.col, len, tc.text);
      EXPECT_EQ(rowText(w, r), expected) << tc.text << " row " << r;
    }
    button.placeCursor();
    EXPECT_EQ(getcury(w), tc.row) << tc.text;
    EXPECT_EQ(getcurx(w), tc.col + len) << tc.text;
  }
}

TEST_F(ButtonLabelTest, ButtonStyles) {
  struct Case {
    int focusPair;
    int focusBold;
    int textPair;
    bool textBold;
  } cases[] = {
      {-1, 0, 3, false},  // no focus pair: the button's own pair, not bold
      {1, 1, 1, true},    // the wizard's focused button
      {3, 0, 3, false},   // the wizard's button without focus
      {1, 0, 1, false},
  };
  Button button(screen.get(), 0, 0, 3, 6, "OK", 3);
  WINDOW* w = button.getWin();
  for (const Case& tc : cases) {
    button.setStyle(tc.focusPair, tc.focusBold);
    button.draw();
    EXPECT_EQ(pairAt(w, 1, 2), tc.textPair) << tc.focusPair;
    EXPECT_EQ(pairAt(w, 1, 3), tc.textPair) << tc.focusPair;
    EXPECT_EQ(boldAt(w, 1, 2), tc.textBold) << tc.focusPair;
    // The rest of the block is the button's pair, never bold.
    for (int c : {0, 1, 4, 5}) {
      EXPECT_EQ(pairAt(w, 1, c), 3) << tc.focusPair << " col " << c;
      EXPECT_FALSE(boldAt(w, 1, c)) << tc.focusPair << " col " << c;
    }
    EXPECT_EQ(pairAt(w, 0, 0), 3);
    EXPECT_EQ(pairAt(w, 2, 5), 3);
    // Bold does not stay switched on after the draw.
    EXPECT_EQ(getattrs(w) & A_BOLD, 0u) << tc.focusPair;
  }
}

TEST_F(ButtonLabelTest, TextWiderThanTheButtonIsNotDrawn) {
  Button button(screen.get(), 0, 0, 3, 4, "Cancel", 3);
  button.draw();
  for (int r = 0; r < 3; ++r) EXPECT_EQ(rowText(button.getWin(), r), "    ") << r;
}

TEST_F(ButtonLabelTest, LabelIsOneRowAsWideAsItsText) {
  Label label(screen.get(), 4, 2, "Password:");
  WINDOW* w = label.getWin();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(label.getHeight(), 1);
  EXPECT_EQ(label.getWidth(), 9);
  EXPECT_EQ(getbegy(w), 9);
  EXPECT_EQ(getbegx(w), 12);
  // The same storage every time, not a copy.
  EXPECT_EQ(label.getText(), label.getText());
  EXPECT_STREQ(label.getText(), "Password:");

  label.setColors(2, 3, 1);
  label.draw();
  EXPECT_EQ(rowText(w, 0), "Password:");
  // Without highlight the text is in the foreground pair, bold from the background.
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(pairAt(w, 0, c), 3) << c;
    EXPECT_TRUE(boldAt(w, 0, c)) << c;
  }
}

TEST_F(ButtonLabelTest, LabelHighlight) {
  struct Case {
    int bg;
    int fg;
    int highlightPair;
    int highlightLength;
    const char* pairs;  // expected pair of each of the 9 cells
  } cases[] = {
      // The wizard's focused field label: all but the colon in the focus pair.
      {2, 1, 1, 8, "111111112"},
      // The whole text highlighted; the second print is an empty text at column 9.
      {2, 1, 1, 9, "111111111"},
      // The wizard's unfocused label: the screen pair throughout.
      {2, 2, 2, 9, "222222222"},
      // A highlight of no characters: the rest in the background pair.
      {2, 1, 3, 0, "222222222"},
      {2, 1, 3, 4, "333322222"},
  };
  for (const Case& tc : cases) {
    Label label(screen.get(), 0, 0, "Password:");
    label.setColors(tc.bg, tc.fg, 1);
    label.setStyle(tc.highlightPair, tc.highlightLength);
    label.draw();
    WINDOW* w = label.getWin();
    EXPECT_EQ(rowText(w, 0), "Password:");
    for (int c = 0; c < 9; ++c) {
      EXPECT_EQ(pairAt(w, 0, c), tc.pairs[c] - '0') << tc.highlightLength << " col " << c;
      EXPECT_TRUE(boldAt(w, 0, c)) << c;
    }
    // The background pair stays switched on afterwards.
    EXPECT_EQ(static_cast<int>(PAIR_NUMBER(getattrs(w) & A_COLOR)), tc.bg);
  }
}

TEST_F(ButtonLabelTest, HighlightCanBeTurnedOff) {
  Label label(screen.get(), 0, 0, "Port:");
  label.setColors(2, 2, 1);
  label.setStyle(1, 4);
  label.draw();
  EXPECT_EQ(pairAt(label.getWin(), 0, 0), 1);
  label.setStyle(-1, 4);
  fillWindow(label.getWin(), '#');
  label.draw();
  EXPECT_EQ(rowText(label.getWin(), 0), "Port:");
  EXPECT_EQ(pairAt(label.getWin(), 0, 0), 2);
}

}  // namespace
