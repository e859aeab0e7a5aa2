// Text and password fields: the visible tail, editing at the end with the cursor at the
// insertion point, keys that are ignored, the length limit, and the stars of the
// password field, read back from curses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "tui/CursesTerminal.h"
#include "tui/PassTextField.h"
#include "tui/TextField.h"
#include "tui/WidgetFixture.h"

using zuv::test::boldAt;
using zuv::test::fillWindow;
using zuv::test::pairAt;
using zuv::test::rowText;

namespace {

class TextFieldTest : public zuv::test::WidgetFixture {
 protected:
  static void type(TextField& field, const std::string& keys) {
    for (char ch : keys) field.handleKey(static_cast<unsigned char>(ch));
  }
  static std::string textOf(const TextField& field) {
    char* copy = field.getText();
    std::string text(copy);
    free(copy);
    return text;
  }
};

TEST_F(TextFieldTest, WindowIsOneColumnWiderThanTheField) {
  TextField field(root.get(), 3, 4, 50, 10, 1);
  EXPECT_EQ(field.getWidth(), 11);
  EXPECT_EQ(field.getHeight(), 1);
  EXPECT_EQ(getbegy(field.getWin()), 3);
  EXPECT_EQ(getbegx(field.getWin()), 4);
  // Keypad is on, so reading keys from the field yields curses key codes.
  EXPECT_TRUE(is_keypad(field.getWin()));
  EXPECT_EQ(textOf(field), "");
}

TEST_F(TextFieldTest, TypingPastTheWidthShowsTheTail) {
  TextField field(root.get(), 0, 0, 50, 10, 1);
  WINDOW* w = field.getWin();
  type(field, "abcdefghijk");
  EXPECT_EQ(rowText(w, 0, 0, 10), "bcdefghijk");
  EXPECT_EQ(getcurx(w), 10);

  field.handleKey(KEY_BACKSPACE);
  EXPECT_EQ(rowText(w, 0, 0, 10), "abcdefghij");
  EXPECT_EQ(getcurx(w), 10);

  field.handleKey(127);
  EXPECT_EQ(rowText(w, 0, 0, 10), "abcdefghi ");
  EXPECT_EQ(getcurx(w), 9);
  EXPECT_EQ(textOf(field), "abcdefghi");
}

TEST_F(TextFieldTest, EveryDeleteKeyRemovesTheLastCharacter) {
  for (int key : {127, 8, KEY_BACKSPACE}) {
    TextField field(root.get(), 0, 0, 20, 10, 1);
    type(field, "port");
    field.handleKey(key);
    EXPECT_EQ(textOf(field), "por") << key;
    EXPECT_EQ(rowText(field.getWin(), 0, 0, 5), "por  ") << key;
    EXPECT_EQ(getcurx(field.getWin()), 3) << key;
  }
}

TEST_F(TextFieldTest, KeysThatAreIgnored) {
  const int keys[] = {KEY_UP,   KEY_DOWN, KEY_LEFT, KEY_RIGHT, 9,        10, 13, 27,
                      0x7F + 1, 0xE9,     0xFF,     KEY_F(1),  KEY_HOME, 0,  31};
  for (const char* start : {"", "ab"}) {
    TextField field(root.get(), 0, 0, 20, 10, 1);
    type(field, start);
    WINDOW* w = field.getWin();
    fillWindow(w, '#');
    field.placeCursor();
    const int cursor = getcurx(w);
    for (int key : keys) {
      field.handleKey(key);
      EXPECT_EQ(textOf(field), start) << key;
      EXPECT_EQ(rowText(w, 0), std::string(11, '#')) << key;
      EXPECT_EQ(getcurx(w), cursor) << key;
    }
  }
  // A delete key on an empty field changes nothing either.
  TextField empty(root.get(), 0, 0, 20, 10, 1);
  fillWindow(empty.getWin(), '#');
  empty.handleKey(KEY_BACKSPACE);
  EXPECT_EQ(textOf(empty), "");
  EXPECT_EQ(rowText(empty.getWin(), 0), std::string(11, '#'));
}

TEST_F(TextFieldTest, MaximumLengthIgnoresFurtherCharacters) {
  TextField port(root.get(), 0, 0, 5, 5, 1);
  type(port, "123456");
  EXPECT_EQ(textOf(port), "12345");
  EXPECT_EQ(rowText(port.getWin(), 0), "12345 ");
  EXPECT_EQ(getcurx(port.getWin()), 5);
}

TEST_F(TextFieldTest, OnlyTheChangedCharactersAreRewritten) {
  TextField field(root.get(), 0, 0, 50, 10, 1);
  WINDOW* w = field.getWin();
  type(field, "abc");
  // Marks on cells that the next keys must not touch.
  mvwaddch(w, 0, 0, '#');
  mvwaddch(w, 0, 7, '%');
  field.handleKey('d');
  EXPECT_EQ(rowText(w, 0, 0, 8), "#bcd   %");
  field.handleKey(KEY_BACKSPACE);
  EXPECT_EQ(rowText(w, 0, 0, 8), "#bc    %");
  EXPECT_EQ(getcurx(w), 3);
  // Once the text scrolls, the visible width is rewritten as a whole.
  type(field, "defghijkl");
  EXPECT_EQ(rowText(w, 0, 0, 10), "cdefghijkl");
}

TEST_F(TextFieldTest, DrawPrintsBlanksOverTheWindowThenTheTail) {
  TextField field(root.get(), 0, 0, 50, 20, 1);
  WINDOW* w = field.getWin();
  const std::string text = "abcdefghijklmnopqrstuvwxy";  // 25 characters
  field.setText(text.c_str());
  fillWindow(w, '#');
  field.setColors(2, 2, 1);
  field.draw();
  EXPECT_EQ(rowText(w, 0), text.substr(5) + " ");
  EXPECT_EQ(pairAt(w, 0, 0), 2);
  EXPECT_TRUE(boldAt(w, 0, 20));
  field.placeCursor();
  EXPECT_EQ(getcurx(w), 20);
  // Typing goes on from the drawn tail.
  field.handleKey('z');
  EXPECT_EQ(rowText(w, 0, 0, 20), text.substr(6) + "z");
}

TEST_F(TextFieldTest, SetText) {
  TextField field(root.get(), 0, 0, 5, 10, 1);
  field.setText("9000");
  field.setText(nullptr);  // keeps the old text
  EXPECT_EQ(textOf(field), "9000");
  field.draw();
  EXPECT_EQ(rowText(field.getWin(), 0), "9000       ");
  field.placeCursor();
  EXPECT_EQ(getcurx(field.getWin()), 4);
  // Appending goes on from the new length.
  field.handleKey('1');
  field.handleKey('2');
  EXPECT_EQ(textOf(field), "90001");
  // A text longer than the maximum is cut to it.
  field.setText("1234567");
  EXPECT_EQ(textOf(field), "12345");
}

TEST_F(TextFieldTest, GetTextIsAFreshCopy) {
  TextField field(root.get(), 0, 0, 10, 10, 1);
  char* first = field.getText();
  char* second = field.getText();
  EXPECT_STREQ(first, "");
  EXPECT_NE(first, second);
  first[0] = 'x';
  free(first);
  free(second);
  EXPECT_EQ(textOf(field), "");
}

TEST_F(TextFieldTest, PasswordFieldShowsStarsAndKeepsTheClearText) {
  PassTextField field(root.get(), 0, 0, 50, 10, 1);
  WINDOW* w = field.getWin();
  type(field, "s3c");
  EXPECT_EQ(rowText(w, 0, 0, 4), "*** ");
  EXPECT_EQ(getcurx(w), 3);
  EXPECT_EQ(textOf(field), "s3c");

  fillWindow(w, '#');
  field.draw();
  // Three stars from column 0; the rest of the field is not blanked.
  EXPECT_EQ(rowText(w, 0), "***########");

  type(field, "ret-word!");
  EXPECT_EQ(rowText(w, 0, 0, 10), std::string(10, '*'));
  EXPECT_EQ(getcurx(w), 10);
  EXPECT_EQ(textOf(field), "s3cret-word!");
  field.handleKey(KEY_BACKSPACE);
  field.handleKey(KEY_BACKSPACE);
  EXPECT_EQ(rowText(w, 0, 0, 10), std::string(10, '*'));
  field.handleKey(8);
  EXPECT_EQ(rowText(w, 0, 0, 10), std::string(9, '*') + " ");
  EXPECT_EQ(getcurx(w), 9);
  EXPECT_EQ(textOf(field), "s3cret-wo");
}

TEST_F(TextFieldTest, PasswordFieldDrawAfterSetText) {
  PassTextField field(root.get(), 0, 0, 50, 10, 1);
  field.setText("twelve-chars");
  field.draw();
  EXPECT_EQ(rowText(field.getWin(), 0, 0, 10), std::string(10, '*'));
  EXPECT_EQ(textOf(field), "twelve-chars");
  // The clear text never reaches the window.
  for (int c = 0; c < 11; ++c) EXPECT_NE(rowText(field.getWin(), 0, c, 1), "t");
}

// Random key sequences against a model: after every key the field shows the tail of the
// text (or its stars) padded with blanks, and the cursor stands at the insertion point.
TEST_F(TextFieldTest, RandomEditingKeepsTheViewAndCursor) {
  std::mt19937 rng(4242);
  const int keys[] = {'a', 'Z', '5', ' ', '~', 127, 8, KEY_BACKSPACE, KEY_UP, 9, 10, 0xE9};
  for (int round = 0; round < 40; ++round) {
    const bool stars = round % 2 == 1;
    const int width = 1 + static_cast<int>(rng() % 12);
    const int maxLen = static_cast<int>(rng() % 30);
    std::unique_ptr<TextField> field(stars ? new PassTextField(root.get(), 0, 0, maxLen, width, 1)
                                           : new TextField(root.get(), 0, 0, maxLen, width, 1));
    std::string model;
    for (int step = 0; step < 120; ++step) {
      const int key = keys[rng() % (sizeof keys / sizeof keys[0])];
      field->handleKey(key);
      if (key == 127 || key == 8 || key == KEY_BACKSPACE) {
        if (!model.empty()) model.pop_back();
      } else if (key >= 0x20 && key <= 0x7E && static_cast<int>(model.size()) < maxLen) {
        model += static_cast<char>(key);
      }
      const int n = static_cast<int>(model.size());
      std::string view = n > width ? model.substr(n - width) : model;
      if (stars) view.assign(view.size(), '*');
      view.resize(width, ' ');
      ASSERT_EQ(rowText(field->getWin(), 0, 0, width), view) << round << "/" << step;
      ASSERT_EQ(getcurx(field->getWin()), n < width ? n : width) << round << "/" << step;
      ASSERT_EQ(textOf(*field), model);
    }
  }
}

}  // namespace
