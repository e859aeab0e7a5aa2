// The second screen: the primary domain, its storage location, the postmaster password
// and the groupware choice, with Next and Back.
#pragma once

class ChoiceList;

extern int domainFocus;  // 0 domain, 1 location, 4 postmaster, 5 groupware, 2 Next, 3 Back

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
