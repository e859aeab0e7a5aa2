// The sendmail wrapper screen, the last question: Yes or No start the apply step. Focus
// index: sendmailFocus (ScreenFlow.h).
#pragma once

// Hands in the apply step that Yes and No start; the wizard's frame does so once at
// start-up, since the apply step builds on the screens. Until then the answer is only
// stored and the screen stays.
void setApplyStep(void (*applyStep)());

void createSendmailScreen();
void drawSendmailScreen();
void runSendmailScreen();
void showSendmailScreen();
void hideSendmailScreen();
// The screen loop's entry: draw, run.
void sendmailScreenStep();
void recenterSendmailScreen();
