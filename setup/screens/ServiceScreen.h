// The listener screen of SMTP, POP3, IMAP and WebMail: one window whose title, port
// fields and selected row switch to the service that currentScreen names. Focus index:
// serviceScreenFocus (ScreenFlow.h).
#pragma once

void drawServiceScreen();
void runServiceScreen();
void showServiceScreen();
void hideServiceScreen();
void handleServicePortBusy();
// The screen loop's entry for the four services: draw (built on first use), run.
void serviceScreenStep();
void recenterServiceScreen();
