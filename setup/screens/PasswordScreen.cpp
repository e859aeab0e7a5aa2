/*
 * Runs the wizard's first screen, where the admin password is typed twice. createPasswordScreen
 * builds every widget hidden. passwordScreenStep then draws them for passwordFocus, runs the key
 * loop until currentScreen leaves SCREEN_ADMIN_PASSWORD, and hides them. Next compares the
 * entries: a non-blank match goes on to the domain screen, and anything else shows an error and
 * refocuses the first field.
 */
#include "setup/screens/PasswordScreen.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <initializer_list>
#include <panel.h>

#include "setup/Dialogs.h"
#include "setup/SecretText.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "setup/screens/ScreenFlow.h"
#include "setup/screens/ScreenKeys.h"
#include "tui/Button.h"
#include "tui/Label.h"
#include "tui/PassTextField.h"
#include "tui/Window.h"

namespace {

constexpr int kHeight = 13;
constexpr int kWidth = 45;
// The length the fields accept and wipeField clears; it is larger than the 30 visible columns each
// field gets.
constexpr int kFieldChars = 50;

// The screen's focus indices (passwordFocus), in TAB order.
constexpr int kFocusPassword = 0;
constexpr int kFocusValidate = 1;
constexpr int kFocusNext = 2;
constexpr int kFocusExit = 3;

Window* window = nullptr;
Label* passwordLabel = nullptr;
PassTextField* passwordField = nullptr;
Label* validateLabel = nullptr;
PassTextField* validateField = nullptr;
Button* nextButton = nullptr;
Button* exitButton = nullptr;

// The window and every widget on it, in the order they are shown and hidden.
std::array<Window*, 7> widgets() {
  return {window,        passwordLabel, passwordField, validateLabel,
          validateField, nextButton,    exitButton};
}

void showFieldCursor(PassTextField* field) {
  curs_set(1);
  field->placeCursor();
}

// Compares the two entries and moves on, or reports what is wrong.
void validate() {
  SecretText first(passwordField->getText());
  SecretText second(validateField->getText());
  if (std::strcmp(first.get(), second.get()) != 0) {
    hidePasswordScreen();
    showMessageBox("Passwords do not match!", "Error!");
    passwordFocus = kFocusPassword;
    return;
  }
  copySecret(wizardSettings.adminPassword, first.get(), WizardSettings::kPasswordChars);
  if (first.get()[0] != '\0') {
    currentScreen = SCREEN_DOMAIN;
    domainFocus = 0;
  } else {
    hidePasswordScreen();
    showMessageBox("A blank password is not allowed!", "Error!");
    passwordFocus = kFocusPassword;
  }
}

}  // namespace

// The fields start at column 11, right after the 9-character label at column 2, and get 39 - 9 =
// 30 visible columns, ending at column 40 of the 45-wide window; Next covers columns 34 to 39.
// Everything is hidden at the end, so nothing shows before the first draw.
void createPasswordScreen() {
  window = new Window(rootWindow, centredRow(kHeight), centredColumn(kWidth), kHeight, kWidth);
  window->create();
  wattron(window->getWin(), A_BOLD);
  passwordLabel = new Label(window, 3, 2, "Password:");
  int column = 2 + static_cast<int>(std::strlen("Password:"));
  passwordField = new PassTextField(window, 3, column, kFieldChars, 39 - (column - 2), 1);
  validateLabel = new Label(window, 5, 2, "Validate:");
  validateField = new PassTextField(window, 5, column, kFieldChars, 39 - (column - 2), 1);
  nextButton = new Button(window, 8, kWidth - 6 - 5, 3, 6, "Next", PAIR_BUTTON);
  exitButton = new Button(window, 8, 2, 3, 6, "Exit", PAIR_BUTTON);
  passwordField->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  validateField->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  hidePasswordScreen();
}

void drawPasswordScreen() {
  window->setTitle("Please enter admin's password", PAIR_SCREEN);
  window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  window->draw();
  styleFieldLabel(passwordLabel, passwordFocus == kFocusPassword);
  styleFieldLabel(validateLabel, passwordFocus == kFocusValidate);
  passwordLabel->draw();
  validateLabel->draw();
  passwordField->draw();
  validateField->draw();
  styleButton(nextButton, passwordFocus == kFocusNext);
  styleButton(exitButton, passwordFocus == kFocusExit);
  nextButton->draw();
  exitButton->draw();
  showPasswordScreen();
  if (passwordFocus == kFocusPassword) showFieldCursor(passwordField);
  if (passwordFocus == kFocusValidate) showFieldCursor(validateField);
  refreshPanels();
}

// Each turn reads one key. Focus moves only on TAB or Enter out of a field, or on TAB on a button,
// and each move restyles just the labels or buttons it touches. Pressing Next leaves the loop
// after validate, even when currentScreen stays the same.
void runPasswordScreen() {
  while (currentScreen == SCREEN_ADMIN_PASSWORD) {
    switch (passwordFocus) {
      case kFocusPassword:
        showFieldCursor(passwordField);
        if (readFieldKey(passwordField)) {
          styleFieldLabel(passwordLabel, false);
          styleFieldLabel(validateLabel, true);
          passwordLabel->draw();
          validateLabel->draw();
          passwordFocus = kFocusValidate;
          refreshPanels();
        }
        break;
      case kFocusValidate:
        // The cursor is only placed here: it was already turned on when focus reached this field.
        validateField->placeCursor();
        if (readFieldKey(validateField)) {
          styleFieldLabel(validateLabel, false);
          validateLabel->draw();
          styleButton(nextButton, true);
          nextButton->draw();
          passwordFocus = kFocusNext;
          refreshPanels();
        }
        break;
      case kFocusNext: {
        ButtonKey next = readButtonKey(nextButton, exitButton);
        if (next == ButtonKey::kPressed) {
          validate();
          return;
        }
        if (next == ButtonKey::kTabbed) {
          passwordFocus = kFocusExit;
          refreshPanels();
        }
        break;
      }
      default: {
        ButtonKey exit = readButtonKey(exitButton, nullptr);
        if (exit == ButtonKey::kPressed) abortWizardOnExit();
        // TAB from Exit wraps to the password field; readButtonKey, given no next button, has
        // already cleared Exit's highlight.
        if (exit == ButtonKey::kTabbed) {
          styleFieldLabel(passwordLabel, true);
          passwordLabel->draw();
          passwordFocus = kFocusPassword;
          curs_set(1);
          refreshPanels();
        }
        break;
      }
    }
  }
}

void hidePasswordScreen() {
  for (Window* w : widgets()) w->hide();
}

void showPasswordScreen() {
  for (Window* w : widgets()) w->show();
}

void passwordScreenStep() {
  drawPasswordScreen();
  runPasswordScreen();
  hidePasswordScreen();
}

// Does nothing before creation or after destroy. Each widget is moved to its own coordinates so
// that it follows the moved window.
void recenterPasswordScreen() {
  if (window == nullptr) return;
  discardResizeKey(window);
  window->movePanel(centredRow(kHeight), centredColumn(kWidth));
  for (Window* w : {static_cast<Window*>(passwordLabel), static_cast<Window*>(passwordField),
                    static_cast<Window*>(validateLabel), static_cast<Window*>(validateField),
                    static_cast<Window*>(nextButton), static_cast<Window*>(exitButton)}) {
    w->movePanel(w->getY(), w->getX());
  }
  // Raising a panel also shows it: only the focused field of the shown screen.
  if (currentScreen != SCREEN_ADMIN_PASSWORD) return;
  if (passwordFocus == kFocusPassword) top_panel(passwordField->getPanel());
  if (passwordFocus == kFocusValidate) top_panel(validateField->getPanel());
}

// Clears the typed passwords from both fields before they are freed. The pointers are then reset
// so that recenter's null test holds.
void destroyPasswordScreen() {
  wipeField(passwordField, kFieldChars);
  wipeField(validateField, kFieldChars);
  delete exitButton;
  delete nextButton;
  delete validateField;
  delete validateLabel;
  delete passwordField;
  delete passwordLabel;
  delete window;
  exitButton = nextButton = nullptr;
  validateField = passwordField = nullptr;
  validateLabel = passwordLabel = nullptr;
  window = nullptr;
}
