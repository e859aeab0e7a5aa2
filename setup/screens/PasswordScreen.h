// The first screen: the admin password, typed twice, with Next and the Exit button.
#pragma once

extern int passwordFocus;  // 0 password, 1 validate, 2 Next, 3 Exit

void createPasswordScreen();
void drawPasswordScreen();
void runPasswordScreen();
void hidePasswordScreen();
void showPasswordScreen();
// The screen loop's entry: draw, run, hide.
void passwordScreenStep();
void recenterPasswordScreen();
void destroyPasswordScreen();
