// The frame shared by the WebAdmin listener screen and the service listener screen: a
// window with the interface list, the "Interface:" and "Port:" labels, OK and Back, the
// layout both screens use for their per-interface port fields, the row texts, the test
// of a port text and the port-busy warning.
#pragma once

#include <string>

class Window;
class Label;
class List;
class Button;
class TextField;

// What the two listener screens put into the frame's key loop.
struct ListenerKeys {
  int* focus;                    // 0 the list, 1 the port field, 2 OK, 3 Back
  bool (*shown)();               // whether currentScreen still names the screen
  void (*selectRow)(int row);    // takes the list's selected row as the screen's choice
  TextField* (*selectedField)();  // the port field of the chosen row
  void (*pressOk)();
  void (*pressBack)();           // runs after Back has lost its highlight
};

struct ListenerFrame {
  Window* window = nullptr;
  Label* interfaceLabel = nullptr;
  Label* portLabel = nullptr;
  List* list = nullptr;
  Button* okButton = nullptr;
  Button* backButton = nullptr;

  // Builds the window (titled, drawn), the labels and the list, drawn. OK and Back come
  // later with buildButtons, after the port fields.
  void build(const char* title);
  void buildButtons();
  // Shows the window, labels, buttons, the given port fields and, last, the list; hides
  // the terminal cursor.
  void show(TextField* const* fields, int count);
  void hide(TextField* const* fields, int count);
  // Draws the window, labels, list and the given fields.
  void draw(TextField* const* fields, int count);
  // Moves the window to the terminal's centre and its widgets and every field of the
  // given sets to their layout places.
  void recenter(TextField* const* const* fieldSets, int setCount, int fieldCount);
  void destroy();
  // The key loop while keys.shown() holds; pressing OK or Back ends it.
  void runKeys(const ListenerKeys& keys);
};

// Row of the port field of interface row `row`.
int portFieldRow(int row);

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
