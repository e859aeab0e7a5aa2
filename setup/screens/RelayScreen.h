// The relay networks screen: which local networks may relay without authentication.
// Its marks stay in relayChoiceList, which the apply step reads.
#pragma once

class ChoiceList;

extern int relayFocus;  // 0 the check list, 1 Next, 2 Back

// The check list of the networks, one row per entry of relayNetworkList; null when the
// host has no relay network.
extern ChoiceList* relayChoiceList;

void createRelayScreen();
void drawRelayScreen();
void runRelayScreen();
void showRelayScreen();
void hideRelayScreen();
// The screen loop's entry: draw, run.
void relayScreenStep();
void recenterRelayScreen();
