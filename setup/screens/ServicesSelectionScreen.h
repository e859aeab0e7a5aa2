// The services selection screen: which of POP3, IMAP and WebMail shall run.
#pragma once

extern int servicesSelectionFocus;  // 0 the check list, 1 Next, 2 Back

void createServicesSelection();
void drawServicesSelection();
void runServicesSelection();
void showServicesSelection();
void hideServicesSelection();
// The screen loop's entry: draw, run.
void servicesSelectionStep();
void recenterServicesSelection();
