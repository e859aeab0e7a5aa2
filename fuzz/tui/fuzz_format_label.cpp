// Fuzzes FormatLabel: for any text and width the drawing stays inside the rows the line
// count gives, and every character of every word is drawn once, in order.
//
// Input: byte 0 picks the width (1 to 64) and the layout (hard wrap or justified); every
// further byte becomes one character of the text: a blank, tab or newline, or a
// printable character.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tui/CursesTerminal.h"
#include "tui/FormatLabel.h"

namespace {

Window* root = nullptr;
// Cells the label did not write keep this attribute, which no drawing uses.
const chtype kUntouched = ' ' | A_REVERSE;

bool startCurses() {
  // Kept for the whole run: curses works on this screen until the process ends.
  static zuv::test::CursesTerminal* terminal = new zuv::test::CursesTerminal(50, 100);
  if (!terminal->ok()) return false;
  root = new Window(stdscr, nullptr);
  // The panel library sets up its hidden bottom panel with the first panel; do that
  // here, outside the inputs, so it is not taken for a leak of one of them.
  Window warmUp(root, 0, 0, 1, 1);
  warmUp.create();
  return true;
}

bool isSeparator(char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }

// The characters of the words that the layout takes, in order.
std::string wordCharacters(const std::string& text, int mode) {
  std::string chars;
  int words = 0;
  bool inWord = false;
  for (char ch : text) {
    if (isSeparator(ch)) {
      inWord = false;
      continue;
    }
    if (!inWord) {
      inWord = true;
      if (mode == FormatLabel::kJustified && ++words > FormatLabel::kMaxWords) break;
    }
    chars += ch;
  }
  return chars;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!startCurses()) {
    fprintf(stderr, "cannot start curses on a pseudo-terminal\n");
    abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int width = 1 + data[0] % 64;
  const int mode = (data[0] & 0x40) != 0 ? FormatLabel::kHardWrap : FormatLabel::kJustified;
  std::string text;
  for (size_t i = 1; i < size; ++i) {
    const uint8_t b = data[i];
    if (b % 8 == 0) {
      text += ' ';
    } else if (b % 16 == 1) {
      text += '\t';
    } else if (b % 16 == 9) {
      text += '\n';
    } else {
      text += static_cast<char>(0x21 + b % 94);
    }
  }

  const int count = FormatLabel::countLines(text.c_str(), width, mode);
  FormatLabel label(text.c_str(), 0, 0, root, width, mode);
  if (label.getLineCount() != count) abort();
  const std::string expected = wordCharacters(text, mode);
  if (count == 0) {
    if (label.getWin() != nullptr) abort();
    if (!(mode == FormatLabel::kJustified && expected.empty()) && !text.empty()) abort();
    return 0;
  }
  WINDOW* win = label.getWin();
  if (win == nullptr || getmaxy(win) != count || getmaxx(win) != width) abort();

  // Room below the label, so that anything drawn past its rows shows.
  const int rows = count + 2;
  if (wresize(win, rows, width) == ERR) abort();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width; ++c) mvwaddch(win, r, c, kUntouched);
  label.draw();

  std::string seen;
  int lastUsed = -1;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) {
      const chtype cell = mvwinch(win, r, c);
      if ((cell & A_REVERSE) != 0) continue;
      lastUsed = r;
      const char ch = static_cast<char>(cell & A_CHARTEXT);
      if (ch != ' ') seen += ch;
    }
  }
  if (lastUsed >= count) abort();     // written below the label
  if (lastUsed < count - 2) abort();  // the count claims rows the drawing never reached
  if (seen != expected) abort();      // a character overwritten, cut off or moved
  return 0;
}
