// The WebAdmin listener screen: one row per interface with a port field beside it, in
// the listener frame it shares with the service listener screen. Focus index:
// webAdminFocus (ScreenFlow.h).
#pragma once

void drawWebAdminScreen();
void runWebAdminScreen();
void showWebAdminScreen();
void hideWebAdminScreen();
void handleWebAdminPortBusy();
// The screen loop's entry: draw (built on first use), run.
void webAdminScreenStep();
void recenterWebAdminScreen();
// Deletes the screen with its rows when it was built.
void destroyWebAdminScreen();
