// Key handling the wizard's screens share: the terminal modes a screen's key loop runs
// in, and the keys of a button that has the focus.
#pragma once

class Button;
class Window;

// What a key read on a focused button did.
enum class ButtonKey { kPressed, kTabbed, kOther };

// Turns echo off, the keypad of `window` on and makes stdscr's reads non-blocking, as
// every screen's key loop wants them.
void prepareScreenKeys(Window* window);

// Places the cursor on the focused `button` and reads one key from its window. Enter and
// Space press it; TAB gives its highlight to `next` (to no button when null) and draws
// both. The caller moves its focus and refreshes the panels.
ButtonKey readButtonKey(Button* button, Button* next);
