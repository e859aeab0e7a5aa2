// The alias screen: redirect root to the postmaster and the two localhost aliases of the
// primary domain. Built anew on every visit, since its text names the domain. Focus
// index: aliasFocus (ScreenFlow.h).
#pragma once

void createAliasScreen();
void drawAliasScreen();
void runAliasScreen();
void showAliasScreen();
void hideAliasScreen();
void destroyAliasScreen();
// The screen loop's entry: create, draw, run.
void aliasScreenStep();
void recenterAliasScreen();
