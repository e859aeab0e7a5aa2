/*
 * Builds the domain screen once and keeps its widgets in file-level pointers between visits.
 * createDomainScreen makes the window, three fields, the groupware check and the buttons;
 * drawDomainScreen paints them for domainFocus; runDomainScreen hands each key to the focused
 * widget until Next or Back ends the loop. The location field follows the domain as currentOs's
 * domains directory plus the domain and "/" until the user types in it. Next checks the three
 * fields and copies them into wizardSettings before moving to the alias screen, and Back returns
 * to the admin password screen. destroyDomainScreen wipes the password field before deleting
 * everything.
 */
#include "setup/screens/DomainScreen.h"

#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <initializer_list>
#include <panel.h>
#include <string>
#include <unistd.h>

#include "setup/Dialogs.h"
#include "setup/SecretText.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/PasswordScreen.h"
#include "setup/screens/ScreenFlow.h"
#include "setup/screens/ScreenKeys.h"
#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/Label.h"
#include "tui/PassTextField.h"
#include "tui/TextField.h"
#include "tui/Window.h"

namespace {

constexpr int kHeight = 17;
constexpr int kWidth = 60;
constexpr int kDomainChars = 50;
constexpr int kLocationChars = 252;
constexpr int kPasswordChars = 50;
constexpr int kHostDomainChars = 200;

// The screen's focus indices (domainFocus), in TAB order: domain, location, postmaster
// password, groupware, Next, Back.
constexpr int kFocusDomain = 0;
constexpr int kFocusLocation = 1;
constexpr int kFocusNext = 2;
constexpr int kFocusBack = 3;
constexpr int kFocusPostmaster = 4;
constexpr int kFocusGroupware = 5;

// The window and its nine widgets (widgets()).
constexpr int kWidgetCount = 10;

Window* window = nullptr;
Label* domainLabel = nullptr;
TextField* domainField = nullptr;
Label* locationLabel = nullptr;
TextField* locationField = nullptr;
Label* postmasterLabel = nullptr;
PassTextField* postmasterField = nullptr;
ChoiceList* groupwareList = nullptr;
Button* nextButton = nullptr;
Button* backButton = nullptr;

// Set once a key other than TAB or Enter went to the location field; until then the
// location follows the domain.
bool locationEdited = false;

Window* const* widgets() {
  // The static array is refilled on each call, so it always reflects the current pointers. Index 0
  // is the window, which the reverse loop in destroyDomainScreen deletes last.
  static Window* all[kWidgetCount];
  all[0] = window;
  all[1] = domainLabel;
  all[2] = domainField;
  all[3] = locationLabel;
  all[4] = locationField;
  all[5] = postmasterLabel;
  all[6] = postmasterField;
  all[7] = groupwareList;
  all[8] = nextButton;
  all[9] = backButton;
  return all;
}

// The host's domain name (at most 200 characters), or "localdomain" when it has none.
std::string defaultDomain() {
  char name[kHostDomainChars + 1] = {};
  // On failure the name is emptied. The last byte is set by hand because getdomainname need not
  // end a name that fills the buffer.
  if (getdomainname(name, kHostDomainChars) != 0) name[0] = '\0';
  name[kHostDomainChars] = '\0';
  std::string domain = name;
  // A host without a domain may report "(none)"; that and an empty name fall back to
  // "localdomain". A longer name is cut to the field's 50 characters.
  if (domain.empty() || domain == "(none)") domain = "localdomain";
  if (domain.size() > static_cast<size_t>(kDomainChars)) domain.resize(kDomainChars);
  return domain;
}

// Puts the domains directory, the domain and "/" into the location field while the user
// has not typed there.
void refreshDerivedLocation() {
  // Once the user has typed in the location field, their text is kept.
  if (locationEdited) return;
  char* domain = domainField->getText();
  // On Linux with domain "localdomain" the field becomes "/var/opt/zuvane/domains/localdomain/"; a
  // result longer than the field's 252 characters is cut.
  std::string location = copyDomainsDir() + domain + "/";
  // getText hands over a copy that is released with free.
  std::free(domain);
  if (location.size() > static_cast<size_t>(kLocationChars)) location.resize(kLocationChars);
  locationField->setText(location.c_str());
  locationField->draw();
}

void showFieldCursor(TextField* field) {
  curs_set(1);
  field->placeCursor();
}

// Checks that nothing is empty and stores the answers, or reports the first gap.
void validate() {
  char* domain = domainField->getText();
  char* location = locationField->getText();
  SecretText postmaster(postmasterField->getText());
  const char* problem = nullptr;
  // The checks run in field order and only the first empty field is reported, with domainFocus
  // moved to it so the user lands there.
  if (domain[0] == '\0') {
    problem = "A blank domain is not allowed!";
    domainFocus = kFocusDomain;
  } else if (location[0] == '\0') {
    problem = "A blank domain location is not allowed!";
    domainFocus = kFocusLocation;
  } else if (postmaster.get()[0] == '\0') {
    problem = "A blank password is not allowed!";
    domainFocus = kFocusPostmaster;
  }
  if (problem != nullptr) {
    // currentScreen is not changed, so the domain screen stays the current one after the message
    // box.
    hideDomainScreen();
    showMessageBox(problem, "Error!");
  } else {
    currentScreen = SCREEN_ALIASES;
    aliasFocus = 0;
    hideDomainScreen();
    // "%s" with the destination size copies as much of the text as fits and always ends it.
    std::snprintf(wizardSettings.primaryDomain, sizeof wizardSettings.primaryDomain, "%s", domain);
    std::snprintf(wizardSettings.domainLocation, sizeof wizardSettings.domainLocation, "%s",
                  location);
    copySecret(wizardSettings.postmasterPassword, postmaster.get(), WizardSettings::kPasswordChars);
  }
  // Both getText copies are freed on every path; the password copy is held by SecretText.
  std::free(domain);
  std::free(location);
}

}  // namespace

ChoiceList* groupwareChoiceList() { return groupwareList; }

void createDomainScreen() {
  window = new Window(rootWindow, centredRow(kHeight), centredColumn(kWidth), kHeight, kWidth);
  window->create();
  wattron(window->getWin(), A_BOLD);

  // Each field starts right after its label at column 2 and ends at column 56: "Primary Domain:"
  // has 15 characters, so its field starts at column 17 and is 39 wide.
  auto fieldColumn = [](const char* label) { return 2 + static_cast<int>(std::strlen(label)); };
  auto fieldWidth = [](const char* label) { return 54 - static_cast<int>(std::strlen(label)); };

  const char* domainText = "Primary Domain:";
  const char* locationText = "Domain Location:";
  const char* postmasterText = "Postmaster account password:";
  domainLabel = new Label(window, 3, 2, domainText);
  domainField =
      new TextField(window, 3, fieldColumn(domainText), kDomainChars, fieldWidth(domainText), 1);
  locationLabel = new Label(window, 5, 2, locationText);
  locationField = new TextField(window, 5, fieldColumn(locationText), kLocationChars,
                                fieldWidth(locationText), 1);
  postmasterLabel = new Label(window, 7, 2, postmasterText);
  postmasterField = new PassTextField(window, 7, fieldColumn(postmasterText), kPasswordChars,
                                      fieldWidth(postmasterText), 1);
  for (TextField* field : {domainField, locationField, static_cast<TextField*>(postmasterField)}) {
    field->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  }

  const char* items[] = {"Enable Groupware (Sharing)"};
  // Groupware starts checked.
  const char marked[] = {1};
  groupwareList = new ChoiceList(window, 1, items, marked, 9, 1, PAIR_SCREEN, PAIR_FOCUS);
  groupwareList->setExtraAttr(A_BOLD);
  groupwareList->setShowCursor(0);

  // 60 - 6 - 5 puts Next at column 49, so its 6 columns end 5 before the right edge.
  nextButton = new Button(window, 11, kWidth - 6 - 5, 3, 6, "Next", PAIR_BUTTON);
  backButton = new Button(window, 11, 3, 3, 6, "Back", PAIR_BUTTON);

  // The domain comes from the host. The location holds just the domains directory until
  // drawDomainScreen appends the domain.
  domainField->setText(defaultDomain().c_str());
  std::string location = copyDomainsDir();
  locationField->setText(location.c_str());
  // Hidden until drawDomainScreen shows it.
  hideDomainScreen();
}

void drawDomainScreen() {
  showDomainScreen();
  window->setTitle("Domain configuration", PAIR_SCREEN);
  window->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  window->draw();
  styleFieldLabel(domainLabel, domainFocus == kFocusDomain);
  styleFieldLabel(locationLabel, domainFocus == kFocusLocation);
  styleFieldLabel(postmasterLabel, domainFocus == kFocusPostmaster);
  domainLabel->draw();
  locationLabel->draw();
  postmasterLabel->draw();
  domainField->draw();
  // Called before the location field is drawn, so it shows the location derived from the current
  // domain text.
  refreshDerivedLocation();
  locationField->draw();
  postmasterField->draw();
  groupwareList->setShowCursor(domainFocus == kFocusGroupware ? 1 : 0);
  groupwareList->draw();
  styleButton(nextButton, domainFocus == kFocusNext);
  styleButton(backButton, domainFocus == kFocusBack);
  nextButton->draw();
  backButton->draw();
  // The focused field's cursor is placed after all drawing, so it stays where input goes.
  if (domainFocus == kFocusDomain) showFieldCursor(domainField);
  if (domainFocus == kFocusLocation) showFieldCursor(locationField);
  if (domainFocus == kFocusPostmaster) showFieldCursor(postmasterField);
  refreshPanels();
}

namespace {

// One key of each focus of the key loop. The button keys answer true when the screen was
// left.

void domainFieldKey() {
  showFieldCursor(domainField);
  // readFieldKey answers true when the key moved focus away; other keys edit the field, and the
  // loop reads the next key.
  if (!readFieldKey(domainField)) return;
  styleFieldLabel(domainLabel, false);
  styleFieldLabel(locationLabel, true);
  domainLabel->draw();
  locationLabel->draw();
  // Leaving the domain field derives the location again from the text just entered.
  refreshDerivedLocation();
  domainFocus = kFocusLocation;
  refreshPanels();
}

void locationFieldKey() {
  locationField->placeCursor();
  if (!readFieldKey(locationField)) {
    // Any key that stays in the location field, even one that changes nothing, stops the location
    // from following the domain.
    locationEdited = true;
    return;
  }
  styleFieldLabel(locationLabel, false);
  styleFieldLabel(postmasterLabel, true);
  locationLabel->draw();
  postmasterLabel->draw();
  domainFocus = kFocusPostmaster;
  refreshPanels();
}

void postmasterFieldKey() {
  showFieldCursor(postmasterField);
  if (!readFieldKey(postmasterField)) return;
  styleFieldLabel(postmasterLabel, false);
  postmasterLabel->draw();
  // The groupware list shows its cursor only while it has focus, and the text cursor is hidden.
  groupwareList->setShowCursor(1);
  groupwareList->draw();
  curs_set(0);
  domainFocus = kFocusGroupware;
  refreshPanels();
}

void groupwareKey() {
  groupwareList->placeCursor();
  int key = readKey(groupwareList->getWin());
  if (key == kKeyTab) {
    groupwareList->setShowCursor(0);
    groupwareList->draw();
    styleButton(nextButton, true);
    nextButton->draw();
    curs_set(0);
    domainFocus = kFocusNext;
  } else {
    // Every key other than TAB goes to the list.
    groupwareList->handleKey(key);
  }
  refreshPanels();
}

bool nextButtonKey() {
  ButtonKey next = readButtonKey(nextButton, backButton);
  if (next == ButtonKey::kPressed) {
    // Returning true ends runDomainScreen whether or not validate moved on to the alias screen.
    validate();
    return true;
  }
  if (next == ButtonKey::kTabbed) {
    domainFocus = kFocusBack;
    refreshPanels();
  }
  return false;
}

bool backButtonKey() {
  ButtonKey back = readButtonKey(backButton, nullptr);
  if (back == ButtonKey::kPressed) {
    hideDomainScreen();
    currentScreen = SCREEN_ADMIN_PASSWORD;
    passwordFocus = 0;
    // The password screen is drawn here directly, after the hide.
    drawPasswordScreen();
    return true;
  }
  if (back == ButtonKey::kTabbed) {
    // TAB on Back wraps to the domain field and turns the text cursor on again.
    styleFieldLabel(domainLabel, true);
    domainLabel->draw();
    curs_set(1);
    domainFocus = kFocusDomain;
    refreshPanels();
  }
  return false;
}

}  // namespace

void runDomainScreen() {
  while (currentScreen == SCREEN_DOMAIN) {
    switch (domainFocus) {
      case kFocusDomain:
        domainFieldKey();
        break;
      case kFocusLocation:
        locationFieldKey();
        break;
      case kFocusPostmaster:
        postmasterFieldKey();
        break;
      case kFocusGroupware:
        groupwareKey();
        break;
      case kFocusNext:
        if (nextButtonKey()) return;
        break;
      // Back's focus 3 and any unknown value both read Back's keys.
      default:
        if (backButtonKey()) return;
        break;
    }
  }
}

void hideDomainScreen() {
  Window* const* all = widgets();
  // Needs createDomainScreen to have run, since every entry is dereferenced.
  for (int i = 0; i < kWidgetCount; ++i) all[i]->hide();
}

void showDomainScreen() {
  Window* const* all = widgets();
  for (int i = 0; i < kWidgetCount; ++i) all[i]->show();
}

void domainScreenStep() {
  drawDomainScreen();
  runDomainScreen();
  // Hidden again whichever way the loop ended; the widgets stay alive for the next visit.
  hideDomainScreen();
}

void recenterDomainScreen() {
  if (window == nullptr) return;
  discardResizeKey(window);
  window->movePanel(centredRow(kHeight), centredColumn(kWidth));
  Window* const* all = widgets();
  // The loop starts at 1 because the window was moved above; each widget's panel is moved to its
  // own getY/getX to follow it.
  for (int i = 1; i < kWidgetCount; ++i) all[i]->movePanel(all[i]->getY(), all[i]->getX());
  // Raising a panel also shows it: only the focused field of the shown screen.
  if (currentScreen != SCREEN_DOMAIN) return;
  if (domainFocus == kFocusDomain) top_panel(domainField->getPanel());
  if (domainFocus == kFocusLocation) top_panel(locationField->getPanel());
  if (domainFocus == kFocusPostmaster) top_panel(postmasterField->getPanel());
}

void destroyDomainScreen() {
  if (window == nullptr) return;
  // The password text is wiped while its widget still exists, before the deletes.
  wipeField(postmasterField, kPasswordChars);
  Window* const* all = widgets();
  for (int i = kWidgetCount - 1; i >= 0; --i) delete all[i];
  // Null pointers make recenterDomainScreen and a second destroyDomainScreen return at once, and
  // make groupwareChoiceList return null.
  window = nullptr;
  domainLabel = locationLabel = postmasterLabel = nullptr;
  domainField = locationField = nullptr;
  postmasterField = nullptr;
  groupwareList = nullptr;
  nextButton = backButton = nullptr;
}
