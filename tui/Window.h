// A rectangle of the terminal: one curses window with its panel, placed relative to
// the origin of its parent's window. Root of every widget, screen and dialog; the
// Window owns its curses window, its panel and its title copy, never its parent.
#pragma once

#include <curses.h>
#include <panel.h>

class Window {
 public:
  // Stores parent, position and size; no curses window or panel is made until create().
  // Flags and colours start at 0, no title.
  Window(Window* parent, int y, int x, int height, int width);
  // Wraps an existing curses window (stdscr for the root), which becomes this object's
  // own and is deleted with it. No panel. A null window leaves position and size at -1.
  Window(WINDOW* existingWindow, Window* parent);
  // Everything 0 or none; the subclass sets parent, position and size before create().
  Window();
  virtual ~Window();

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Background with its bold flag, foreground colour on, then the title frame and the
  // box when they are asked for. Subclasses draw their content instead.
  virtual void draw();
  // Marks this window and every ancestor's window as changed.
  virtual void touch();

  // Makes the curses window (newwin at the position relative to the parent's window
  // origin, or to the screen origin without a parent) and its panel. Called once; a
  // second call, or a call on a wrapped window, does nothing.
  void create();

  WINDOW* getWin() const { return win; }
  PANEL* getPanel() const { return panel; }
  // The stored position relative to the parent's window.
  int getY() const { return y; }
  int getX() const { return x; }
  // The real size of the curses window; -1 when there is none.
  int getWidth() const;
  int getHeight() const;
  // The size inside the frame: width - 2 with a box or title; height - 2 with a box,
  // else height - 4 with a title.
  int clientWidth() const;
  int clientHeight() const;

  // Sets (or replaces) the title text, kept as a private copy, and its colour pair.
  void setTitle(const char* text, int pair);
  // Background pair, foreground pair, and bold (1) for the background; used at the next draw.
  void setColors(int bgPair, int fgPair, int bold);
  // Stores a new size; only meaningful before create().
  void setSize(int height, int width);
  // Stores the new parent-relative position and moves the panel there.
  void movePanel(int y, int x);
  void show();
  void hide();
  // Asks for a plain box around the window at every draw.
  void setBoxed();
  // Draws the default line border.
  void drawBox();
  // Draws the border, the title centred on row 1 and the separator on row 2.
  void drawTitleFrame();
  // Blanks row `row` from col + 1 over width - 2 columns and prints the text centred in
  // `width` columns (0 means 80), all in attribute `attr`.
  void printCentered(int row, int col, int width, const char* text, int attr);

 protected:
  // A malloc'ed copy of `text` (an empty one for null), released with free(); throws
  // std::bad_alloc when memory runs out.
  static char* copyText(const char* text);

  // Helpers of the row widgets (one item a row, as List and ChoiceList are).
  // A calloc'ed array of malloc'ed copies of the `count` items (null when count is 0),
  // released with freeItems; the length of the longest is stored through longest.
  static char** copyItems(int count, const char* const* items, int* longest);
  static void freeItems(char** items, int count);
  // Sets parent and position, `rows` x `columns`, and, when there are rows, makes the
  // curses window with keypad on (a height of 0 would reach the screen's bottom).
  void createRows(Window* parent, int y, int x, int rows, int columns);
  // KEY_DOWN and KEY_UP move `row` by one within [0, count): true when it moved; at the
  // ends, and for any other key, false.
  static bool stepRow(int key, int* row, int count);
  // Prints `mark` at column 0 of `row`, then `text` at textColumn, padded with spaces to
  // textWidth columns, in the attributes already on.
  void printRow(int row, const char* mark, int textColumn, const char* text, int textWidth);

  WINDOW* win = nullptr;
  Window* parent = nullptr;
  PANEL* panel = nullptr;
  int y = 0;
  int x = 0;
  int height = 0;
  int width = 0;
  int hasTitle = 0;
  char* title = nullptr;
  int titlePair = 0;
  int boxed = 0;
  int bgPair = 0;
  int fgPair = 0;
  int bold = 0;
};
