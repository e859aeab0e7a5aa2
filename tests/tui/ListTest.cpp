// List and choice list: their sizes, the "$ " and check-box marks, moves at the ends,
// toggling, and the copy that getChecked hands out, read back from curses.
#include <curses.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tui/ChoiceList.h"
#include "tui/CursesTerminal.h"
#include "tui/List.h"
#include "tui/WidgetFixture.h"

using zuv::test::boldAt;
using zuv::test::fillWindow;
using zuv::test::pairAt;
using zuv::test::rowText;

namespace {

// Widgets go inside a screen window at (2, 4), so a list placed at (5, 6) begins at (7, 10) on the
// terminal.
class ListTest : public zuv::test::WidgetFixture {
 protected:
  void SetUp() override {
    WidgetFixture::SetUp();
    if (HasFatalFailure()) return;
    openScreen(2, 4, 30, 90);
  }

  // True only when every cell is still '#', which shows, after fillWindow, that a key redrew
  // nothing.
  static bool untouched(WINDOW* w) {
    for (int r = 0; r < getmaxy(w); ++r)
      if (rowText(w, r) != std::string(getmaxx(w), '#')) return false;
    return true;
  }
};

// The items are 3, 8 and 15 characters long; the longest plus the two-column "$ " mark gives the
// list width 17.
const char* const kInterfaces[] = {"all", "eth0 lan", "192.168.100.200"};

TEST_F(ListTest, ListSizeMarksAndColours) {
  // The last two numbers are the pairs: every row but the selected one is drawn in pair 2 without
  // bold, and the selected row in pair 1, bold, over its whole width.
  List list(screen.get(), 3, kInterfaces, 5, 6, 2, 1);
  WINDOW* w = list.getWin();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(list.getHeight(), 3);
  EXPECT_EQ(list.getWidth(), 17);
  EXPECT_EQ(getbegy(w), 7);
  EXPECT_EQ(getbegx(w), 10);
  EXPECT_TRUE(is_keypad(w));
  list.draw();
  EXPECT_EQ(rowText(w, 0), "$ all" + std::string(12, ' '));
  EXPECT_EQ(rowText(w, 1), "  eth0 lan" + std::string(7, ' '));
  EXPECT_EQ(rowText(w, 2), "  192.168.100.200");
  for (int c = 0; c < 17; ++c) {
    EXPECT_EQ(pairAt(w, 0, c), 1) << c;
    EXPECT_TRUE(boldAt(w, 0, c)) << c;
    for (int r : {1, 2}) {
      EXPECT_EQ(pairAt(w, r, c), 2) << r << "," << c;
      EXPECT_FALSE(boldAt(w, r, c)) << r << "," << c;
    }
  }
  // The cursor goes to the last column of the selected row, here 16 of the 17 columns.
  list.placeCursor();
  EXPECT_EQ(getcury(w), 0);
  EXPECT_EQ(getcurx(w), 16);
}

TEST_F(ListTest, ListSelectionMovesOneRowPerKeyAndStopsAtTheEnds) {
  List list(screen.get(), 3, kInterfaces, 0, 0, 2, 1);
  WINDOW* w = list.getWin();
  list.draw();

  // At the top, KEY_UP changes nothing and draws nothing; so does any other key.
  fillWindow(w, '#');
  // Only KEY_DOWN and KEY_UP move the selection; Enter (10), space and letters are ignored here.
  for (int key : {KEY_UP, KEY_LEFT, int{' '}, 10, int{'j'}}) {
    list.handleKey(key);
    EXPECT_EQ(list.getSelected(), 0) << key;
    EXPECT_TRUE(untouched(w)) << key;
  }

  list.handleKey(KEY_DOWN);
  EXPECT_EQ(list.getSelected(), 1);
  EXPECT_EQ(rowText(w, 0), "  all" + std::string(12, ' '));
  EXPECT_EQ(rowText(w, 1), "$ eth0 lan" + std::string(7, ' '));
  EXPECT_EQ(pairAt(w, 1, 0), 1);
  EXPECT_EQ(pairAt(w, 0, 0), 2);

  list.handleKey(KEY_DOWN);
  EXPECT_EQ(list.getSelected(), 2);
  EXPECT_EQ(rowText(w, 2), "$ 192.168.100.200");
  fillWindow(w, '#');
  // At the last row KEY_DOWN neither moves the selection nor redraws.
  list.handleKey(KEY_DOWN);
  EXPECT_EQ(list.getSelected(), 2);
  EXPECT_TRUE(untouched(w));

  list.handleKey(KEY_UP);
  EXPECT_EQ(list.getSelected(), 1);
  EXPECT_EQ(rowText(w, 1), "$ eth0 lan" + std::string(7, ' '));
}

TEST_F(ListTest, SetSelectedTakesOnlyValidRowsAndDoesNotDraw) {
  List list(screen.get(), 3, kInterfaces, 0, 0, 2, 1);
  fillWindow(list.getWin(), '#');
  for (int row : {-1, 3, 100}) {
    // Rows below 0 or at and past the item count are ignored, so the selection stays at 0.
    list.setSelected(row);
    EXPECT_EQ(list.getSelected(), 0) << row;
  }
  list.setSelected(2);
  EXPECT_EQ(list.getSelected(), 2);
  // A valid row is stored without drawing; the window changes only at the next draw.
  EXPECT_TRUE(untouched(list.getWin()));
  list.draw();
  EXPECT_EQ(rowText(list.getWin(), 2), "$ 192.168.100.200");
}

const char* const kServices[] = {"POP3", "IMAP", "WebMail"};

TEST_F(ListTest, ChoiceListSizeAndMarks) {
  const char flags[] = {1, 0, 1};
  // The width is the four-column "[x] " box plus the longest name, WebMail at 7, giving 11; (1, 2)
  // inside the screen is (3, 6) on the terminal.
  ChoiceList list(screen.get(), 3, kServices, flags, 1, 2, 2, 1);
  WINDOW* w = list.getWin();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(list.getHeight(), 3);
  EXPECT_EQ(list.getWidth(), 11);
  EXPECT_EQ(getbegy(w), 3);
  EXPECT_EQ(getbegx(w), 6);
  EXPECT_TRUE(is_keypad(w));
  list.draw();
  EXPECT_EQ(rowText(w, 0), "[x] POP3   ");
  EXPECT_EQ(rowText(w, 1), "[ ] IMAP   ");
  EXPECT_EQ(rowText(w, 2), "[x] WebMail");
  list.placeCursor();
  EXPECT_EQ(getcury(w), 0);
  // Column 8 is just after "POP3" on the cursor row: 4 for the box plus 4 letters.
  EXPECT_EQ(getcurx(w), 8);
  // Drawing hides the terminal cursor: the next change reports it was hidden.
  EXPECT_EQ(curs_set(1), 0);
}

TEST_F(ListTest, ChoiceListCursorHighlight) {
  struct Case {
    int showCursor;
    int extraAttr;
    const char* pairs;  // pair of rows 0, 1, 2
    const char* bold;   // bold of rows 0, 1, 2
  } cases[] = {
      {0, 0, "222", "000"},
      {1, 0, "122", "100"},
      {1, static_cast<int>(A_BOLD), "122", "111"},
      {0, static_cast<int>(A_BOLD), "222", "111"},
  };
  // showCursor decides whether the cursor row (row 0) takes pair 1 and bold; extraAttr adds its
  // attribute to every row, whatever the cursor setting.
  for (const Case& tc : cases) {
    // A null flag array starts every item unchecked.
    ChoiceList list(screen.get(), 3, kServices, nullptr, 0, 0, 2, 1);
    list.setShowCursor(tc.showCursor);
    list.setExtraAttr(tc.extraAttr);
    list.draw();
    WINDOW* w = list.getWin();
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(rowText(w, r, 0, 4), "[ ] ");
      for (int c = 0; c < 11; ++c) {
        EXPECT_EQ(pairAt(w, r, c), tc.pairs[r] - '0') << tc.showCursor << " " << r << "," << c;
        EXPECT_EQ(boldAt(w, r, c), tc.bold[r] == '1') << tc.showCursor << " " << r << "," << c;
      }
    }
  }
}

TEST_F(ListTest, ChoiceListTogglesWithSpaceAndEnter) {
  const char flags[] = {1, 0, 2};
  ChoiceList list(screen.get(), 3, kServices, flags, 0, 0, 2, 1);
  WINDOW* w = list.getWin();
  list.draw();
  EXPECT_EQ(rowText(w, 2, 0, 4), "[x] ");  // any non-zero flag is a mark

  // Space and Enter (10) each flip the item under the cursor and redraw its box at once.
  list.handleKey(' ');
  EXPECT_EQ(rowText(w, 0, 0, 4), "[ ] ");
  list.handleKey(10);
  EXPECT_EQ(rowText(w, 0, 0, 4), "[x] ");

  // Two moves take the cursor to row 2, and the pair 1 highlight goes with it while row 0 falls
  // back to pair 2.
  list.handleKey(KEY_DOWN);
  list.handleKey(KEY_DOWN);
  EXPECT_EQ(list.getCursor(), 2);
  EXPECT_EQ(pairAt(w, 2, 0), 1);
  EXPECT_EQ(pairAt(w, 0, 0), 2);
  list.handleKey(' ');
  EXPECT_EQ(rowText(w, 2, 0, 4), "[ ] ");

  int count = 0;
  // getChecked reports the item count through its pointer and returns an array the caller must
  // free.
  char* marks = list.getChecked(&count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(marks[0], 1);
  EXPECT_EQ(marks[1], 0);
  EXPECT_EQ(marks[2], 0);  // the flag 2 became 0 at its first toggle
  free(marks);
}

TEST_F(ListTest, ChoiceListCursorStopsAtTheEnds) {
  ChoiceList list(screen.get(), 3, kServices, nullptr, 0, 0, 2, 1);
  WINDOW* w = list.getWin();
  list.draw();
  fillWindow(w, '#');
  // With the cursor at row 0, KEY_UP, the other keys and Escape (27) neither move it nor redraw.
  for (int key : {KEY_UP, KEY_LEFT, int{'x'}, 9, 27}) {
    list.handleKey(key);
    EXPECT_EQ(list.getCursor(), 0) << key;
    EXPECT_TRUE(untouched(w)) << key;
  }
  list.handleKey(KEY_DOWN);
  list.handleKey(KEY_DOWN);
  EXPECT_EQ(list.getCursor(), 2);
  fillWindow(w, '#');
  list.handleKey(KEY_DOWN);
  EXPECT_EQ(list.getCursor(), 2);
  EXPECT_TRUE(untouched(w));
  list.handleKey(KEY_UP);
  EXPECT_EQ(list.getCursor(), 1);
  EXPECT_EQ(rowText(w, 1), "[ ] IMAP   ");
  EXPECT_EQ(pairAt(w, 1, 4), 1);
}

// Writing into the returned array changes neither the list's marks nor the next copy, as the later
// draw shows.
TEST_F(ListTest, GetCheckedReturnsACopy) {
  const char flags[] = {0, 1, 0};
  ChoiceList list(screen.get(), 3, kServices, flags, 0, 0, 2, 1);
  int count = -1;
  char* marks = list.getChecked(&count);
  ASSERT_EQ(count, 3);
  marks[0] = 1;
  marks[1] = 0;
  char* again = list.getChecked(&count);
  EXPECT_NE(marks, again);
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(again[1], 1);
  free(marks);
  free(again);
  list.draw();
  EXPECT_EQ(rowText(list.getWin(), 0, 0, 4), "[ ] ");
  EXPECT_EQ(rowText(list.getWin(), 1, 0, 4), "[x] ");
}

// With zero items there is no window, yet draw, handleKey and getChecked can still be called; the
// count comes back as 0.
TEST_F(ListTest, ListsWithoutItemsHaveNoWindow) {
  List list(screen.get(), 0, nullptr, 0, 0, 2, 1);
  EXPECT_EQ(list.getWin(), nullptr);
  list.draw();
  list.handleKey(KEY_DOWN);
  EXPECT_EQ(list.getSelected(), 0);

  ChoiceList choices(screen.get(), 0, nullptr, nullptr, 0, 0, 2, 1);
  EXPECT_EQ(choices.getWin(), nullptr);
  choices.handleKey(' ');
  int count = -1;
  char* marks = choices.getChecked(&count);
  EXPECT_EQ(count, 0);
  free(marks);
}

// 120 names are passed, but the count of marks shows that only the first 100 items are kept.
TEST_F(ListTest, ChoiceListKeepsAtMostOneHundredItems) {
  std::string names[120];
  const char* items[120];
  for (int i = 0; i < 120; ++i) {
    names[i] = "net" + std::to_string(i);
    items[i] = names[i].c_str();
  }
  Window tall(root.get(), 0, 0, 60, 40);
  tall.create();
  ChoiceList list(&tall, 120, items, nullptr, 0, 0, 2, 1);
  int count = 0;
  char* marks = list.getChecked(&count);
  EXPECT_EQ(count, 100);
  free(marks);
}

}  // namespace
