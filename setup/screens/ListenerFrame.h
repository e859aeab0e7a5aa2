// The frame shared by the WebAdmin listener screen and the service listener screen: a
// window with the interface list, the "Interface:" and "Port:" labels, OK and Back, the
// layout both screens use for their per-interface port fields, the row texts, the key
// loop, the OK steps (test of the port text, probe of the port, port-busy box, loopback
// question) and the port-busy warning.
#pragma once

#include <string>

#include "setup/WizardSettings.h"

class Window;
class Label;
class List;
class Button;
class TextField;

// What a listener screen hands to its frame: its focus index and where it keeps the
// row and port that OK tests and stores.
struct ListenerHooks {
  int* focus;                     // 0 the list, 1 the port field, 2 OK, 3 Back
  bool (*shown)();                // whether currentScreen still names the screen
  void (*selectRow)(int row);     // takes the list's selected row as the screen's row
  TextField* (*selectedField)();  // the port field of the chosen row
  void (*hide)();                 // hides the screen
  // OK was pressed: the chosen row becomes the choice's row before the port text is
  // tested. Null where the list keys store it there already.
  void (*takeRow)() = nullptr;
  void (*takePort)(int port);      // a port text that is a number: its value, not yet tested
  ServicePortChoice (*entered)();  // the row and port that OK tests
  const char* (*loopbackQuestion)();
  void (*portBusy)();   // the screen's port-busy box (ListenerFrame::askPortBusy)
  void (*accept)();     // the entered port is taken: stores it and moves on
  void (*pressBack)();  // runs after Back has lost its highlight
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
  // Draws OK and Back in the styles of the focus, shows the screen with the given port
  // fields, gives the selected port field the cursor when it has the focus, and brings
  // the panels to the terminal.
  void present(const ListenerHooks& hooks, TextField* const* fields, int count);
  // Moves the window to the terminal's centre and its widgets and every field of the
  // given sets to their layout places; raises the selected port field again when it has
  // the focus of the shown screen.
  void recenter(const ListenerHooks& hooks, TextField* const* const* fieldSets, int setCount,
                int fieldCount);
  void destroy();
  // The key loop while hooks.shown() holds; pressing OK or Back ends it.
  void runKeys(const ListenerHooks& hooks);
  // The port-busy box for the entered row and port, asked again while Retry finds the
  // port still busy: Retry with the port free accepts it (no loopback question), Back
  // returns to the port field.
  void askPortBusy(const ListenerHooks& hooks);

 private:
  // OK: tests the port text (a number of 0 to 65535), probes the port, asks about a
  // loopback row, then accepts; a rejected text returns to the port field.
  void pressOk(const ListenerHooks& hooks);
  // The cursor goes back to the port field: focus 1, OK in the normal style.
  void backToPortField(const ListenerHooks& hooks);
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
