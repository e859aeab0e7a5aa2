// Key handling the wizard's screens share: the terminal modes a screen's key loop runs
// in, and the keys of a text field or a button that has the focus. The key codes
// themselves are named beside readKey (TerminalEvents.h).
#pragma once

class Button;
class TextField;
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

// Reads one key from the focused text `field`. TAB and Enter leave the field: true, and
// the field does not see the key. Any other key goes to the field (handleKey): false.
bool readFieldKey(TextField* field);
