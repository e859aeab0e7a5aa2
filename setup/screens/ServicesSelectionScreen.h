// The services selection screen: which of POP3, IMAP and WebMail shall run. Focus
// index: servicesSelectionFocus (ScreenFlow.h).
#pragma once

void createServicesSelection();
void drawServicesSelection();
void runServicesSelection();
void showServicesSelection();
void hideServicesSelection();
// The screen loop's entry: draw, run.
void servicesSelectionStep();
void recenterServicesSelection();
