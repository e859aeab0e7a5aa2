// FormatLabel: line counts and the exact rows drawn for the hard wrap and the justified
// layout, and a property check over many random texts and widths that the drawing uses
// exactly the rows the count gives and loses no character.
#include "tui/FormatLabel.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tui/CursesTerminal.h"
#include "tui/WidgetFixture.h"

using zuv::test::fillWindow;
using zuv::test::pairAt;
using zuv::test::rowText;

namespace {

class FormatLabelTest : public zuv::test::WidgetFixture {
 protected:
  // Builds the label, gives its window `spare` more rows filled with '#', draws it, and
  // answers every row of the enlarged window.
  std::vector<std::string> drawRows(const std::string& text, int width, int mode, int spare) {
    FormatLabel label(text.c_str(), 0, 0, root.get(), width, mode);
    std::vector<std::string> rows;
    if (label.getWin() == nullptr) return rows;
    const int count = label.getHeight();
    wresize(label.getWin(), count + spare, width);
    fillWindow(label.getWin(), '#');
    label.draw();
    for (int r = 0; r < count + spare; ++r) rows.push_back(rowText(label.getWin(), r));
    return rows;
  }
};

std::string letters(int n, char from = 'a') {
  std::string word;
  for (int i = 0; i < n; ++i) word += static_cast<char>(from + i % 26);
  return word;
}

struct Example {
  const char* what;
  std::string text;
  int width;
  int mode;
  std::vector<std::string> rows;  // exactly the label's rows; '#' marks a cell not written
};

// Every worked example of the layout, and the layout choices made where the rules would
// otherwise write past the right edge or over earlier text.
const std::vector<Example>& examples() {
  static const std::vector<Example> table = {
      {"four words, width 10", "aaa bbb ccc ddd", 10, 2, {"aaa    bbb", "ccc ddd###"}},
      {"spare 4 over three gaps",
       "aa bb cc dd " + letters(10),
       15,
       2,
       {"aa   bb  cc  dd", letters(10) + "#####"}},
      {"one to seven, width 12",
       "one two three four five six seven",
       12,
       2,
       {"one      two", "three   four", "five     six", "seven#######"}},
      {"a to p, width 7: row 2 closes at width - 1",
       "a b c d e f g h i j k l m n o p",
       7,
       2,
       {"a b c d", "e f g h", "i  j  k", "l m n o", "p######"}},
      {"over-long word then ab",
       letters(20) + " ab",
       9,
       2,
       {"abcdefghi", "jklmnopqr", "st ab####"}},
      {"words exactly as wide as the label", "a b c d", 7, 2, {"a b c d", "#######"}},
      {"message box sized to its text", "Port busy", 9, 2, {"Port busy", "#########"}},
      {"single word, hard wrapped", "word", 3, 2, {"wor", "d##"}},
      {"single word with a leading blank", " abc", 5, 2, {" abc#"}},
      {"single word with blanks and newlines around it", "\n word\t", 4, 2, {"  wo", "rd #"}},
      {"a newline only separates", "two\nwords", 10, 2, {"two words#"}},
      {"tabs and runs of separators", "\t\tx  \n y\t", 6, 2, {"x y###"}},
      {"hard wrap", "abcdefghij", 4, 0, {"abcd", "efgh", "ij##"}},
      {"hard wrap counts every byte", "ab\ncd ef", 4, 0, {"ab c", "d ef"}},
      {"hard wrap of one row", "abc", 80, 0, {"abc" + std::string(77, '#')}},
      // A word that would make the line one column too long (the line stands at
      // width - 1 without a counted blank) starts the next line.
      {"word after a line at width - 1", "aa bbb c d", 7, 2, {"aa  bbb", "c d####"}},
      {"one-letter word after a word of width - 1",
       "xx abcdef g",
       7,
       2,
       {"xx#####", "abcdef#", "g######"}},
      // Words after the tail of an over-long word go on after the tail, not over it.
      {"words between two over-long words",
       letters(8) + " i " + letters(8, 'j'),
       6,
       2,
       {"abcdef", "gh i j", "klmnop", "q ####"}},
      {"over-long word right after another",
       letters(7) + " " + letters(7, 'h'),
       5,
       2,
       {"abcde", "fg hi", "jklmn", "#####"}},
  };
  return table;
}

TEST_F(FormatLabelTest, WorkedExamples) {
  for (const Example& ex : examples()) {
    const int count = FormatLabel::countLines(ex.text.c_str(), ex.width, ex.mode);
    EXPECT_EQ(count, static_cast<int>(ex.rows.size())) << ex.what;
    std::vector<std::string> rows = drawRows(ex.text, ex.width, ex.mode, 2);
    ASSERT_EQ(rows.size(), ex.rows.size() + 2) << ex.what;
    for (size_t r = 0; r < ex.rows.size(); ++r)
      EXPECT_EQ(rows[r], ex.rows[r]) << ex.what << " row " << r;
    // Nothing below the rows the count gave.
    EXPECT_EQ(rows[ex.rows.size()], std::string(ex.width, '#')) << ex.what;
    EXPECT_EQ(rows[ex.rows.size() + 1], std::string(ex.width, '#')) << ex.what;
  }
}

TEST_F(FormatLabelTest, LineCounts) {
  struct Case {
    const char* text;
    int width;
    int mode;
    int count;
  } cases[] = {
      {"0123456789", 4, 0, 3},
      {"0123456789", 5, 0, 2},
      {"", 4, 0, 0},
      {"", 10, 2, 0},
      {" \n \t  \n", 10, 2, 0},
      {"some words here", 10, 1, 0},
      {"some words here", 10, 3, 0},
      {"some words here", 0, 2, 0},
      {"abc", -3, 0, 0},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(FormatLabel::countLines(tc.text, tc.width, tc.mode), tc.count)
        << '"' << tc.text << "\" width " << tc.width << " mode " << tc.mode;
}

TEST_F(FormatLabelTest, LabelIsAsHighAsItsCount) {
  FormatLabel label("one two three four five six seven", 3, 4, root.get(), 12, 2);
  ASSERT_NE(label.getWin(), nullptr);
  EXPECT_EQ(label.getHeight(), 4);
  EXPECT_EQ(label.getLineCount(), 4);
  EXPECT_EQ(label.getWidth(), 12);
  EXPECT_EQ(getbegy(label.getWin()), 3);
  EXPECT_EQ(getbegx(label.getWin()), 4);

  // Text and blanks in the foreground pair, bold from the background.
  label.setColors(2, 1, 1);
  label.draw();
  for (int c = 0; c < 12; ++c) {
    EXPECT_EQ(pairAt(label.getWin(), 0, c), 1) << c;
    EXPECT_TRUE(zuv::test::boldAt(label.getWin(), 0, c)) << c;
  }
}

TEST_F(FormatLabelTest, LabelWithoutLinesHasNoWindow) {
  struct Case {
    const char* text;
    int width;
    int mode;
  } cases[] = {{" \n ", 10, 2}, {"text", 10, 1}, {"", 10, 0}, {"text", 0, 2}};
  for (const Case& tc : cases) {
    FormatLabel label(tc.text, 0, 0, root.get(), tc.width, tc.mode);
    EXPECT_EQ(label.getLineCount(), 0) << tc.mode;
    EXPECT_EQ(label.getWin(), nullptr) << tc.mode;
    EXPECT_EQ(label.getHeight(), -1) << tc.mode;
    EXPECT_EQ(label.getPanel(), nullptr) << tc.mode;
    label.draw();
    label.show();
    label.hide();
  }
}

TEST_F(FormatLabelTest, WordsPastTheTableAreLeftOut) {
  std::string thousand;
  for (int i = 0; i < FormatLabel::kMaxWords; ++i) thousand += "w ";
  const int count = FormatLabel::countLines(thousand.c_str(), 20, 2);
  EXPECT_GT(count, 1);
  EXPECT_EQ(FormatLabel::countLines((thousand + "more words here").c_str(), 20, 2), count);
}

TEST_F(FormatLabelTest, PrintJustifiedSpreadsTheGaps) {
  FormatLabel label("x y", 0, 0, root.get(), 15, 2);
  char a[] = "aa", b[] = "bb", c[] = "cc", d[] = "dd";
  char* words[] = {a, b, c, d};
  WINDOW* w = label.getWin();
  wresize(w, 4, 15);
  fillWindow(w, '#');
  label.printJustified(words, 0, 0, 0, 3, 0);
  label.printJustified(words, 1, 0, 0, 3, 1);
  label.printJustified(words, 2, 3, 1, 2, 0);
  label.printJustified(words, 3, 0, 2, 1, 0);  // last below first: nothing
  EXPECT_EQ(rowText(w, 0), "aa   bb  cc  dd");
  EXPECT_EQ(rowText(w, 1), "aa bb cc dd####");
  EXPECT_EQ(rowText(w, 2), "###bb        cc");
  EXPECT_EQ(rowText(w, 3), std::string(15, '#'));
}

// Random texts and widths: the drawing never writes below the counted rows, every row
// but possibly the last of a justified label is used, and reading the rows in order
// gives back every character of every word (nothing overwritten, cut or moved).
TEST_F(FormatLabelTest, CountAndDrawingAgreeForRandomTexts) {
  std::mt19937 rng(20261216);
  const char separators[] = {' ', ' ', ' ', '\t', '\n'};
  for (int round = 0; round < 3000; ++round) {
    const int width = 1 + static_cast<int>(rng() % 40);
    const int mode = round % 4 == 0 ? 0 : 2;
    const int words = static_cast<int>(rng() % 30);
    std::string text;
    if (rng() % 4 == 0) text += separators[rng() % 5];
    for (int i = 0; i < words; ++i) {
      if (i > 0) {
        const int run = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < run; ++k) text += separators[rng() % 5];
      }
      // Mostly short words, sometimes a word longer than the label is wide.
      const int len = rng() % 8 == 0 ? 1 + static_cast<int>(rng() % (2 * width + 3))
                                     : 1 + static_cast<int>(rng() % (width < 12 ? width : 12));
      for (int k = 0; k < len; ++k) text += static_cast<char>('a' + rng() % 26);
    }
    if (rng() % 4 == 0) text += separators[rng() % 5];

    const int count = FormatLabel::countLines(text.c_str(), width, mode);
    std::string expected;
    for (char ch : text)
      if (ch != ' ' && ch != '\t' && ch != '\n') expected += ch;
    if (mode == 2 && expected.empty()) {
      ASSERT_EQ(count, 0) << '"' << text << '"';
      continue;
    }
    if (mode == 0) {
      ASSERT_EQ(count, (static_cast<int>(text.size()) + width - 1) / width);
    }
    if (count == 0) continue;

    std::vector<std::string> rows = drawRows(text, width, mode, 3);
    ASSERT_EQ(static_cast<int>(rows.size()), count + 3);
    std::string seen;
    int lastUsed = -1;
    for (int r = 0; r < count + 3; ++r) {
      if (rows[r] != std::string(width, '#')) lastUsed = r;
      for (char ch : rows[r])
        if (ch != ' ' && ch != '#') seen += ch;
    }
    ASSERT_LT(lastUsed, count) << "drawn below the label: \"" << text << "\" width " << width;
    // Only the closing row of a justified label may stay empty.
    ASSERT_GE(lastUsed, mode == 2 ? count - 2 : count - 1) << '"' << text << "\" width " << width;
    for (int r = 0; r < count - 1; ++r)
      ASSERT_NE(rows[r], std::string(width, '#')) << "row " << r << " of \"" << text << '"';
    ASSERT_EQ(seen, expected) << '"' << text << "\" width " << width << " mode " << mode;
  }
}

}  // namespace
