// The listener screen of SMTP, POP3, IMAP and WebMail: one window whose title, port
// fields and selected row switch to the service that currentScreen names.
#pragma once

extern int serviceScreenFocus;  // 0 the interface list, 1 the port field, 2 OK, 3 Back

void drawServiceScreen();
void runServiceScreen();
void showServiceScreen();
void hideServiceScreen();
void handleServicePortBusy();
// The screen loop's entry for the four services: draw (built on first use), run.
void serviceScreenStep();
void recenterServiceScreen();
