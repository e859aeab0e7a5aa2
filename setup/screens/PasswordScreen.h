// The first screen: the admin password, typed twice, with Next and the Exit button.
// Its focus index is passwordFocus (ScreenFlow.h).
#pragma once

void createPasswordScreen();
void drawPasswordScreen();
void runPasswordScreen();
void hidePasswordScreen();
void showPasswordScreen();
// The screen loop's entry: draw, run, hide.
void passwordScreenStep();
void recenterPasswordScreen();
void destroyPasswordScreen();
