// The sendmail wrapper screen, the last question: Yes or No start the apply step.
#pragma once

extern int sendmailFocus;  // 0 Yes, 1 No, 2 Back

void createSendmailScreen();
void drawSendmailScreen();
void runSendmailScreen();
void showSendmailScreen();
void hideSendmailScreen();
// The screen loop's entry: draw, run.
void sendmailScreenStep();
void recenterSendmailScreen();
