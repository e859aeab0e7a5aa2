#include "setup/ApplyStep.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <iterator>
#include <panel.h>
#include <string>

#include "setup/Dialogs.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "setup/ops/AdminClient.h"
#include "setup/ops/ConfigSequences.h"
#include "setup/ops/RelayScript.h"
#include "setup/ops/SendmailWrapper.h"
#include "setup/ops/ServerControl.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/DomainScreen.h"
#include "setup/screens/RelayScreen.h"
#include "setup/screens/ScreenFlow.h"
#include "tui/Button.h"
#include "tui/ChoiceList.h"
#include "tui/Label.h"
#include "tui/Window.h"

std::vector<StepLine> stepLines;
ApplyProgress applyProgress;

namespace {

constexpr size_t kLineChars = 45;
constexpr int kFirstRow = 5;
constexpr int kVisibleLines = 8;
constexpr int kColumn = 2;

Label* makeLineLabel(int row, const std::string& shown) {
  Label* label = new Label(pendingBox, row, kColumn, shown.c_str());
  label->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
  label->draw();
  return label;
}

const char* addressOf(const ServicePortChoice& choice) {
  return interfaceList[choice.interfaceIndex].address;
}

// Closes the apply box after a failed step, shows its message and sends the user to the
// screen where the step's data is entered.
void failStep(const char* message, ScreenId target, int& targetFocus) {
  runPendingTerminalEvents();  // a step cut short by the interrupt key: abort now
  hideStepLines();
  closePendingBox();
  showMessageBox(message, "Error!");
  targetFocus = 0;
  currentScreen = target;
}

// Ends the wizard after a step without which no later one can run: closes the apply box,
// shows the message, stops the server when one is known, status 1, no summary.
[[noreturn]] void failAndEnd(const char* message) {
  runPendingTerminalEvents();
  hideStepLines();
  closePendingBox();
  showMessageBox(message, "Error!");
  endWithoutSummary(nullptr, 1, true);
}

// The message of a failed admin password step: what was not done, and why.
const char* passwordFailureMessage(PasswordStepFailure why) {
  switch (why) {
    case PasswordStepFailure::kOldServerRunning:
      return "Could not set the admin password! The running Zuvane server did not stop!";
    case PasswordStepFailure::kProgramNotRun:
      return "Could not set the admin password! The Zuvane server program could not be run!";
    case PasswordStepFailure::kProgramFailed:
      return "Could not set the admin password! The Zuvane server program failed!";
    case PasswordStepFailure::kConfigNotEdited:
      // The "-A" run before it has set the password: what failed is the edit.
      return "The admin password was set, but the Zuvane configuration file could not be "
             "edited! The Zuvane server was not started.";
    case PasswordStepFailure::kServerNotStarted:
      return "Could not set the admin password! The Zuvane server did not start!";
    case PasswordStepFailure::kCliPortBusy:
      return "Could not set the admin password! The CLI port is in use by another program!";
    default:
      return "Could not set the admin password!";
  }
}

// One optional-service listener of the services step.
struct ServiceListener {
  int flag;  // index into enabledServices
  const char* key;
  const char* text;
  const char* name;
  ServicePortChoice WizardSettings::*choice;
};

const ServiceListener kServiceListeners[] = {
    {0, "pop3", "--> configuring POP3", "pop3", &WizardSettings::pop3Choice},
    {1, "imap", "--> configuring IMAP", "imap", &WizardSettings::imapChoice},
    {2, "webmail", "--> configuring WEBMAIL", "webmail", &WizardSettings::webMailChoice},
};

// Switches the services on or off, then sets the listener of every enabled one.
bool runServicesStep() {
  const char* names[3] = {};
  for (const ServiceListener& service : kServiceListeners) {
    if (wizardSettings.enabledServices[service.flag]) names[service.flag] = service.name;
  }
  if (setServices(names[0], names[1], names[2]) != 0) return false;
  for (const ServiceListener& service : kServiceListeners) {
    if (names[service.flag] == nullptr) continue;
    addStepLine(service.key, service.text);
    const ServicePortChoice& choice = wizardSettings.*(service.choice);
    if (configureServiceListener(addressOf(choice), choice.port, service.name) != 0) {
      return false;
    }
    markStepDone(service.key);
  }
  return true;
}

// The marked rows of the relay screen, ascending.
std::vector<int> relaySelection() {
  std::vector<int> selection;
  if (relayChoiceList == nullptr) return selection;
  int count = 0;
  char* marks = relayChoiceList->getChecked(&count);
  for (int i = 0; i < count; ++i) {
    if (marks[i] != 0) selection.push_back(i);
  }
  std::free(marks);
  return selection;
}

bool groupwareMarked() {
  int count = 0;
  char* marks = groupwareChoiceList()->getChecked(&count);
  bool marked = count > 0 && marks[0] != 0;
  std::free(marks);
  return marked;
}

// The closing button of the apply box; it stays on the terminal until the program ends.
Button* finishButton = nullptr;
// Its place in the 60-column apply box (centred, four rows above the bottom) and size.
constexpr int kFinishRow = 14;
constexpr int kFinishColumn = 27;
constexpr int kFinishRows = 3;
constexpr int kFinishColumns = 6;

// Waits on the closing OK button of the apply box, then stops the server.
void finish() {
  curs_set(0);
  delete finishButton;
  finishButton = new Button(pendingBox, kFinishRow, kFinishColumn, kFinishRows, kFinishColumns,
                            "OK", PAIR_BUTTON);
  Button* ok = finishButton;
  ok->setStyle(PAIR_FOCUS, 1);
  ok->draw();
  refreshPanels();
  cbreak();
  noecho();
  keypad(pendingBox->getWin(), TRUE);
  waitForButtonPress(ok);
  (void)stopServer();  // the wizard ends either way
  currentScreen = SCREEN_FINISHED;
}

// A text of the step table: fixed, or made from the answers when it is needed.
struct StepText {
  const char* fixed = nullptr;
  std::string (*made)() = nullptr;

  std::string get() const { return made != nullptr ? made() : std::string(fixed); }
};

// One step of the apply run. It is skipped while its done flag is set (unless `lost`
// says that what it did is gone) and when `wanted` says that it has nothing to do.
// Otherwise it adds its progress line, runs, and on success sets its done flag and marks
// its line done; on failure it ends the wizard or sends the user to its screen.
struct ApplyTask {
  const char* key = nullptr;            // its progress line; null: it adds lines of its own
  StepText line{};                      // the wording of that line
  bool ApplyProgress::*done = nullptr;  // null: no flag, it runs in every run
  bool (*wanted)() = nullptr;           // null: always
  bool (*lost)() = nullptr;             // null: never
  bool (*run)() = nullptr;              // true on success
  StepText failure{};                   // the message of a failure
  bool endsWizard = false;              // a failure ends the wizard, status 1
  ScreenId screen = SCREEN_FINISHED;    // else a failure sends the user there,
  int* focus = nullptr;                 // with this focus index of it set to 0
};

// Why the admin password step failed, for its message.
PasswordStepFailure passwordFailure = PasswordStepFailure::kNone;

bool setPassword() { return setAdminPassword(wizardSettings.adminPassword, &passwordFailure) == 0; }

std::string passwordMessage() { return passwordFailureMessage(passwordFailure); }

std::string domainLine() {
  return std::string("--> creating domain ") + wizardSettings.primaryDomain;
}

std::string domainMessage() {
  return std::string("Could not create the domain '") + wizardSettings.primaryDomain +
         "'! Please make sure this domain doesn't already exist!";
}

bool createPrimaryDomain() {
  const WizardSettings& s = wizardSettings;
  if (createDomain(s.primaryDomain, s.domainLocation, s.postmasterPassword, groupwareMarked()) !=
      0) {
    return false;
  }
  applyProgress.createdDomain = s.primaryDomain;
  return true;
}

bool anyAlias() {
  const char* choices = wizardSettings.aliasChoices;
  return choices[0] || choices[1] || choices[2];
}

// The aliases go to the domain that was created, also when the answer has changed since.
bool addAliases() {
  const WizardSettings& s = wizardSettings;
  return addDomainAliases(s.aliasChoices[0], s.aliasChoices[1], s.aliasChoices[2],
                          applyProgress.createdDomain.c_str()) == 0;
}

bool configureWebAdminListener() {
  const ServicePortChoice& choice = wizardSettings.webAdminChoice;
  return configureWebAdmin(addressOf(choice), choice.port) == 0;
}

bool configureSmtpListener() {
  const ServicePortChoice& choice = wizardSettings.smtpChoice;
  return configureServiceListener(addressOf(choice), choice.port, "smtp-incoming") == 0;
}

// The relay script is written only for marked networks; with none there is nothing to
// write (and the step is never done).
bool anyRelayNetwork() { return !relaySelection().empty(); }

bool writeRelay() {
  std::vector<int> selection = relaySelection();
  return writeRelayScript(selection.data(), static_cast<int>(selection.size())) == 0;
}

bool wrapperChosen() { return wizardSettings.installSendmailWrapper != 0; }

bool installWrapper() { return setupSendmailWrapper(wizardSettings.installSendmailWrapper) == 0; }

// The steps in the order they run.
const ApplyTask kApplyTasks[] = {
    // Every later step needs the server with the new password and its interface on:
    // without them the wizard ends, as after a failed login.
    {.key = "pass",
     .line = {"--> setting admin password"},
     .done = &ApplyProgress::passwordDone,
     .run = setPassword,
     .failure = {.made = passwordMessage},
     .endsWizard = true},
    // A connection closed after a reply broke off half way is opened again.
    {.key = "login",
     .line = {"--> connecting to CLI"},
     .done = &ApplyProgress::loginDone,
     .lost = [] { return cliSocket < 0; },
     .run = [] { return cliLogin() == 0; },
     .failure = {"Could not login to Zuvane server! Please make sure that the CLI port is not "
                 "in use!"},
     .endsWizard = true},
    {.key = "cd",
     .line = {.made = domainLine},
     .done = &ApplyProgress::domainDone,
     .run = createPrimaryDomain,
     .failure = {.made = domainMessage},
     .screen = SCREEN_DOMAIN,
     .focus = &domainFocus},
    {.key = "alias",
     .line = {"--> adding aliases"},
     .done = &ApplyProgress::aliasesDone,
     .wanted = anyAlias,
     .run = addAliases,
     .failure = {"Could not create the aliases! Please make sure that a similar alias does "
                 "not already exist!"},
     .screen = SCREEN_ALIASES,
     .focus = &aliasFocus},
    {.key = "webadmin",
     .line = {"--> configuring WebAdmin"},
     .done = &ApplyProgress::webAdminDone,
     .run = configureWebAdminListener,
     .failure = {"Could not configure webadmin!"},
     .screen = SCREEN_WEBADMIN,
     .focus = &webAdminFocus},
    {.key = "smtp",
     .line = {"--> configuring SMTP"},
     .done = &ApplyProgress::smtpDone,
     .run = configureSmtpListener,
     .failure = {"Could not configure SMTP!"},
     .screen = SCREEN_SMTP,
     .focus = &serviceScreenFocus},
    // The switch of the services has no line; each listener it sets has one.
    {.done = &ApplyProgress::servicesDone,
     .run = runServicesStep,
     .failure = {"Could not set services!"},
     .screen = SCREEN_SERVICES,
     .focus = &servicesSelectionFocus},
    {.key = "relay",
     .line = {"--> configuring relay"},
     .done = &ApplyProgress::relayDone,
     .wanted = anyRelayNetwork,
     .run = writeRelay,
     .failure = {"Could not configure relay!"},
     .screen = SCREEN_RELAY,
     .focus = &relayFocus},
    {.key = "sendmail",
     .line = {"--> configuring ZUVANE sendmail"},
     .wanted = wrapperChosen,
     .run = installWrapper,
     .failure = {"Could not configure sendmail wrapper!"},
     .screen = SCREEN_SENDMAIL,
     .focus = &sendmailFocus},
};

// Runs `task` unless it is skipped. False when it failed: the user has been sent to its
// screen and the run ends.
bool runTask(const ApplyTask& task) {
  bool done = task.done != nullptr && applyProgress.*(task.done);
  if (done && (task.lost == nullptr || !task.lost())) return true;
  if (task.wanted != nullptr && !task.wanted()) return true;
  if (task.key != nullptr) addStepLine(task.key, task.line.get().c_str());
  if (!task.run()) {
    std::string message = task.failure.get();
    if (task.endsWizard) failAndEnd(message.c_str());
    failStep(message.c_str(), task.screen, *task.focus);
    return false;
  }
  if (task.done != nullptr) applyProgress.*(task.done) = true;
  if (task.key != nullptr) markStepDone(task.key);
  return true;
}

}  // namespace

void addStepLine(const char* key, const char* text) {
  for (const StepLine& line : stepLines) {
    if (line.key == key) return;
  }
  StepLine line;
  line.key = key;
  line.text = text;
  if (line.text.size() > kLineChars) line.text = line.text.substr(0, kLineChars) + "..";
  int existing = static_cast<int>(stepLines.size());
  int row;
  if (existing < kVisibleLines) {
    row = kFirstRow + existing;
  } else {
    // Scroll: the seven newest lines move one row up, the oldest shown one goes.
    for (int i = existing - kVisibleLines; i < existing; ++i) {
      delete stepLines[i].label;
      stepLines[i].label = nullptr;
    }
    for (int i = existing - kVisibleLines + 1, r = kFirstRow; i < existing; ++i, ++r) {
      stepLines[i].label = makeLineLabel(r, stepLines[i].text + (stepLines[i].done ? "" : " ... "));
    }
    row = kFirstRow + kVisibleLines - 1;
  }
  line.label = makeLineLabel(row, line.text + " ... ");
  stepLines.push_back(line);
  refreshPanels();
}

void markStepDone(const char* key) {
  for (StepLine& line : stepLines) {
    if (line.key != key) continue;
    if (line.done) return;
    line.text += " ... DONE";
    if (line.label != nullptr) {
      int row = line.label->getY();
      int column = line.label->getX();
      delete line.label;
      line.label = new Label(pendingBox, row, column, line.text.c_str());
      line.label->setColors(PAIR_SCREEN, PAIR_SCREEN, 1);
      line.label->draw();
    }
    line.done = true;
    refreshPanels();
    return;
  }
}

void showStepLines() {
  for (StepLine& line : stepLines) {
    if (line.label != nullptr) line.label->show();
  }
}

void hideStepLines() {
  for (StepLine& line : stepLines) {
    if (line.label != nullptr) line.label->hide();
  }
}

void destroyStepLines() {
  for (StepLine& line : stepLines) {
    delete line.label;
    line.label = nullptr;
  }
  delete finishButton;
  finishButton = nullptr;
}

void applyConfiguration() {
  usePortCheckCache = true;
  showApplyBox("Please wait until the changes are applied!", "Operations pending");
  curs_set(1);
  showStepLines();
  refreshPanels();
  for (std::size_t i = 0; i < std::size(kApplyTasks); ++i) {
    // A resize or an interrupt that came during the last step is dealt with before the
    // next one.
    if (i > 0) runPendingTerminalEvents();
    if (!runTask(kApplyTasks[i])) return;
  }
  finish();
}
