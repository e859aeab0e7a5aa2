// The second screen: the primary domain, its storage location, the postmaster password
// and the groupware choice, with Next and Back. Focus index: domainFocus (ScreenFlow.h).
#pragma once

class ChoiceList;

void createDomainScreen();
void drawDomainScreen();
void runDomainScreen();
void hideDomainScreen();
void showDomainScreen();
// The screen loop's entry: draw, run, hide.
void domainScreenStep();
void recenterDomainScreen();
void destroyDomainScreen();

// The groupware check list; the apply step reads its mark.
ChoiceList* groupwareChoiceList();
