// The wizard's modal dialogs: the message box, the Yes/No box, the port-busy box with
// Retry and Back, and the pending and apply boxes that stay open while work runs. Each is
// a titled window centred on the terminal; texts and titles are borrowed for the call.
// Terminal layer: the screens and the apply step open them.
#pragma once

class Window;

// The window of the open pending box or apply box, or null; owned by this unit and
// deleted by closePendingBox. The apply step places its progress lines on it.
extern Window* pendingBox;

// Shows `text` with an OK button and waits for Enter or Space.
void showMessageBox(const char* text, const char* title);

// Asks a question with No (focused first) and Yes; 1 for Yes, 0 for No.
int askYesNo(const char* text, const char* title);

// Opens the one-row pending box and returns at once; closePendingBox closes it.
void showPendingBox(const char* text, const char* title);

// Opens the apply box (60 by 18) and returns at once; closePendingBox closes it.
void showApplyBox(const char* text, const char* title);

// Hides and deletes the pending or apply box and puts savedScreen back.
void closePendingBox();

// Offers Retry (focused first) and Back for a busy port. 1: Retry and the port is now
// free; -1: Retry and it is still busy; 0: Back.
int askPortRetry(const char* text, const char* title, const char* address, int port);

// Moves an open message box or Yes/No box to the centre of the resized terminal.
void recenterOpenDialog();
