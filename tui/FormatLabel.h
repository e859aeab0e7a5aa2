// A multi-line static text of fixed width whose height is the number of lines the text
// needs: hard wrap every `width` characters (mode 0) or word wrap with every line but
// the last justified to the full width (mode 2). Owns a copy of its text.
//
// Counting and drawing run the same pass, so the text always fits the rows it was
// counted in and nothing is drawn past the label's edges:
// - in the hard wrap (also used for a text of one word) every byte takes one cell; a
//   tab or newline is shown as one blank;
// - a word that would make a line one column longer than the label (the line already
//   stands at width - 1 with no blank counted after its last word) begins the next line;
// - words that follow the tail of an over-long word go on after that tail, on the same
//   row, and a further over-long word starts after them, so no text is written over;
// - words past the 1000th are neither counted nor drawn; a label of no lines (no word,
//   another mode, a width below 1) gets no curses window.
#pragma once

#include "tui/Window.h"

class FormatLabel : public Window {
 public:
  static constexpr int kHardWrap = 0;
  static constexpr int kJustified = 2;
  // Most words the justified layout takes; later words are neither counted nor drawn.
  static constexpr int kMaxWords = 1000;

  // Copies the text, counts its lines at `width` in `mode`, and creates a window that
  // many rows high at (y, x) of the parent. A text of no lines gets no curses window.
  FormatLabel(const char* text, int y, int x, Window* parent, int width, int mode);
  ~FormatLabel() override;

  // The number of lines `text` takes at `width` in `mode`: what the constructor uses,
  // and what a dialog asks to size itself before building the label. 0 for no lines.
  static int countLines(const char* text, int width, int mode);

  // The window's background and colours, then the text in its layout.
  void draw() override;
  // Writes words[first..last] as one line from (row, col), spread to end in the last
  // column unless `isLast` (single blanks). Nothing when last < first.
  void printJustified(char* const* words, int row, int col, int first, int last, int isLast);

  int getLineCount() const { return lineCount; }

 protected:
  // The one pass shared by counting and drawing: answers the line count and, when
  // `drawInto` is given, writes the layout into that label's window.
  static int layOut(const char* text, int width, int mode, FormatLabel* drawInto);
  // Hard wrap of the whole text, counted and optionally drawn.
  static int hardWrap(const char* text, int width, FormatLabel* drawInto);

  char* text;
  int lineCount;
  int mode;
};
