// LeakSanitizer suppressions of the widget tests, compiled into the test program so they
// apply however it is started (ctest or by hand).
//
// The panel library allocates one hidden bottom panel per curses screen (the stand-in for
// stdscr at the foot of the panel stack) on the first new_panel call and keeps it in the
// screen's private data. delscreen of a distribution ncurses (built without its
// leak-checking option) frees the screen but not that panel, so every test that makes a
// panel would report those 32 bytes. The panels the widgets make are still checked:
// they stay linked into the panel stack, which the lifetime test counts after deleting
// the widgets. Nothing else is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:new_panel\n"; }
