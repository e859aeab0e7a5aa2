// The WebAdmin listener screen: one row per interface with a port field beside it. Also
// holds what both listener screens share: the row texts, the layout values and the test
// of a port text.
#pragma once

#include <string>

extern int webAdminFocus;  // 0 the interface list, 1 the port field, 2 OK, 3 Back

// One text per row of interfaceList ("name : address", aligned); built with the screen.
extern char** interfaceRows;

// Layout values of the listener screens, stored when they are built.
extern int listenerButtonRow;
extern int listenerOkColumn;
extern int listenerBackColumn;
extern int listenerPortColumn;

// True when `text` is not empty and holds only the digits 0 to 9.
bool isNumber(const char* text);

// The warning of the port-busy box for `port` taken on the interface `address`.
std::string portBusyText(int port, const char* address);

// Builds interfaceRows once from interfaceList.
void buildInterfaceRows();
// The listener window's width and the column of its port fields.
int listenerWindowWidth();
int interfacePortColumn();

void drawWebAdminScreen();
void runWebAdminScreen();
void showWebAdminScreen();
void hideWebAdminScreen();
void handleWebAdminPortBusy();
// The screen loop's entry: draw (built on first use), run.
void webAdminScreenStep();
void recenterWebAdminScreen();
// Deletes the screen with its rows when it was built.
void destroyWebAdminScreen();
