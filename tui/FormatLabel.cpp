#include "tui/FormatLabel.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isSeparator(char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }

// Splits `copy` in place into at most FormatLabel::kMaxWords words (separators become
// NUL bytes); answers the number of words stored in `words`.
int splitWords(char* copy, char** words) {
  int n = 0;
  char* p = copy;
  while (*p != '\0') {
    while (*p != '\0' && isSeparator(*p)) *p++ = '\0';
    if (*p == '\0') break;
    if (n == FormatLabel::kMaxWords) {
      // Words past the table are left out of the layout.
      *p = '\0';
      break;
    }
    words[n++] = p;
    while (*p != '\0' && !isSeparator(*p)) ++p;
  }
  return n;
}

int wordLength(const char* word) { return static_cast<int>(strlen(word)); }

}  // namespace

FormatLabel::FormatLabel(const char* text, int y, int x, Window* parent, int width, int mode)
    : Window(parent, y, x, 0, width), text(copyText(text)), lineCount(0), mode(mode) {
  lineCount = countLines(this->text, width, mode);
  setSize(lineCount, width);
  // A label of no lines has nothing to show and gets no curses window (newwin would read
  // 0 rows or columns as reaching to the edge of the screen).
  if (lineCount > 0) create();
}

FormatLabel::~FormatLabel() { free(text); }

int FormatLabel::countLines(const char* text, int width, int mode) {
  return layOut(text, width, mode, nullptr);
}

void FormatLabel::draw() {
  if (win == nullptr) return;
  Window::draw();
  layOut(text, width, mode, this);
}

int FormatLabel::hardWrap(const char* text, int width, FormatLabel* drawInto) {
  const int len = static_cast<int>(strlen(text));
  if (drawInto != nullptr) {
    WINDOW* w = drawInto->win;
    for (int k = 0; k < len; ++k) {
      if (k % width == 0) wmove(w, k / width, 0);
      // Every byte takes one cell: a tab or newline is shown as one blank, so the text
      // stays in the rows it was counted in.
      const char ch = text[k];
      waddch(w, isSeparator(ch) ? ' ' : static_cast<unsigned char>(ch));
    }
  }
  return (len + width - 1) / width;
}

int FormatLabel::layOut(const char* text, int width, int mode, FormatLabel* drawInto) {
  if (text == nullptr || width < 1) return 0;
  if (mode == kHardWrap) return hardWrap(text, width, drawInto);
  if (mode != kJustified) return 0;

  std::string copy(text);
  char* words[kMaxWords];
  const int wordCount = splitWords(copy.data(), words);
  if (wordCount == 0) return 0;
  if (wordCount == 1) return hardWrap(text, width, drawInto);

  WINDOW* w = drawInto != nullptr ? drawInto->win : nullptr;
  int r = 0;      // current row
  int used = 0;   // used length of the current line
  int first = 0;  // first word of the current line
  int start = 0;  // column where the current line begins
  // The line stands at width - 1 without a blank counted after its last word: the next
  // word needs one column more than `used` says.
  bool noBlank = false;
  for (int i = 0; i < wordCount; ++i) {
    const int n = wordLength(words[i]);
    if (n > width) {
      // An over-long word: the pending words, each with one blank, from where the line
      // begins, then the word itself, which the window wraps over the following rows.
      int written = start;
      if (w != nullptr) wmove(w, r, start);
      for (int k = first; k < i; ++k) {
        if (w != nullptr) {
          waddstr(w, words[k]);
          waddch(w, ' ');
        }
        written += wordLength(words[k]) + 1;
      }
      if (w != nullptr) waddstr(w, words[i]);
      r += (written + n) / width;
      used = (written + n) % width;
      if (used != 0) {
        if (w != nullptr) waddch(w, ' ');
        ++used;
      }
      start = used;
      first = i + 1;
      noBlank = false;
    } else if (used + n > width || (noBlank && used + n == width)) {
      // The word does not fit: the pending words form a justified line.
      if (drawInto != nullptr) drawInto->printJustified(words, r, start, first, i - 1, 0);
      ++r;
      start = 0;
      used = n;
      noBlank = n == width - 1;
      if (!noBlank) ++used;
      first = i;
    } else if (used + n == width || used + r == width - 1) {
      // The word closes the line.
      if (drawInto != nullptr) drawInto->printJustified(words, r, start, first, i, 0);
      ++r;
      used = 0;
      start = 0;
      first = i + 1;
      noBlank = false;
    } else {
      used += n;
      if (used == width - 1) {
        noBlank = true;
      } else {
        ++used;
      }
    }
  }
  if (first < wordCount && drawInto != nullptr) {
    drawInto->printJustified(words, r, start, first, wordCount - 1, 1);
  }
  return r + 1;
}

void FormatLabel::printJustified(char* const* words, int row, int col, int first, int last,
                                 int isLast) {
  if (win == nullptr || last < first) return;
  int total = 0;
  for (int k = first; k <= last; ++k) total += wordLength(words[k]);
  const int gaps = last - first;
  total += gaps;
  const int spare = width - col - total;
  int per = 0;
  int extra = 0;
  if (gaps > 0) {
    per = spare / gaps;
    extra = spare % gaps;
  }
  ++per;
  if (isLast) {
    per = 1;
    extra = 0;
  }
  wmove(win, row, col);
  for (int k = first; k <= last; ++k) {
    waddstr(win, words[k]);
    if (k == last) break;
    const int blanks = (k - first < extra) ? per + 1 : per;
    for (int b = 0; b < blanks; ++b) waddch(win, ' ');
  }
}
