// The relay networks screen: which local networks may relay without authentication.
// Its marks stay in relayChoiceList, which the apply step reads. Focus index:
// relayFocus (ScreenFlow.h).
#pragma once

class ChoiceList;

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
