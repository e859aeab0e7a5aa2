#include "setup/ApplyStep.h"

#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <panel.h>

#include "setup/ops/AdminClient.h"
#include "setup/ops/ConfigSequences.h"
#include "setup/Dialogs.h"
#include "setup/screens/DomainScreen.h"
#include "setup/screens/RelayScreen.h"
#include "setup/ops/RelayScript.h"
#include "setup/screens/ScreenFlow.h"
#include "setup/ops/SendmailWrapper.h"
#include "setup/ops/ServerControl.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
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

[[noreturn]] void failLogin() {
  failAndEnd(
      "Could not login to Zuvane server! Please make sure that the CLI port is not in use!");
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
      return "Could not set the admin password! The Zuvane configuration file could not be "
             "edited!";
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
// The keys that press it.
constexpr int kKeyEnter = 10;
constexpr int kKeySpace = 32;

// Waits on the closing OK button of the apply box, then stops the server.
void finish() {
  curs_set(0);
  delete finishButton;
  finishButton =
      new Button(pendingBox, kFinishRow, kFinishColumn, kFinishRows, kFinishColumns, "OK",
                 PAIR_BUTTON);
  Button* ok = finishButton;
  ok->setStyle(PAIR_FOCUS, 1);
  ok->draw();
  refreshPanels();
  cbreak();
  noecho();
  keypad(pendingBox->getWin(), TRUE);
  for (;;) {
    int key = readKey(ok->getWin());
    if (key == kKeyEnter || key == kKeySpace) break;
  }
  (void)stopServer();  // the wizard ends either way
  currentScreen = SCREEN_FINISHED;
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
  WizardSettings& s = wizardSettings;
  ApplyProgress& done = applyProgress;
  usePortCheckCache = true;
  showApplyBox("Please wait until the changes are applied!", "Operations pending");
  curs_set(1);
  showStepLines();
  refreshPanels();

  if (!done.passwordDone) {
    addStepLine("pass", "--> setting admin password");
    done.passwordDone = true;
    // Every later step needs the server with the new password and its interface on:
    // without them the wizard ends, as after a failed login.
    PasswordStepFailure why = PasswordStepFailure::kNone;
    if (setAdminPassword(s.adminPassword, &why) != 0) failAndEnd(passwordFailureMessage(why));
    markStepDone("pass");
  }
  runPendingTerminalEvents();

  // A connection closed after a reply broke off half way is opened again.
  if (!done.loginDone || cliSocket < 0) {
    addStepLine("login", "--> connecting to CLI");
    if (cliLogin() != 0) failLogin();
    done.loginDone = true;
    markStepDone("login");
  }
  runPendingTerminalEvents();

  if (!done.domainDone) {
    std::string text = std::string("--> creating domain ") + s.primaryDomain;
    addStepLine("cd", text.c_str());
    if (createDomain(s.primaryDomain, s.domainLocation, s.postmasterPassword,
                     groupwareMarked()) != 0) {
      std::string message = std::string("Could not create the domain '") + s.primaryDomain +
                            "'! Please make sure this domain doesn't already exist!";
      failStep(message.c_str(), SCREEN_DOMAIN, domainFocus);
      return;
    }
    done.domainDone = true;
    markStepDone("cd");
  }
  runPendingTerminalEvents();

  bool anyAlias = s.aliasChoices[0] || s.aliasChoices[1] || s.aliasChoices[2];
  if (!done.aliasesDone && anyAlias) {
    addStepLine("alias", "--> adding aliases");
    if (addDomainAliases(s.aliasChoices[0], s.aliasChoices[1], s.aliasChoices[2],
                         s.primaryDomain) != 0) {
      failStep(
          "Could not create the aliases! Please make sure that a similar alias does not "
          "already exist!",
          SCREEN_ALIASES, aliasFocus);
      return;
    }
    done.aliasesDone = true;
    markStepDone("alias");
  }
  runPendingTerminalEvents();

  if (!done.webAdminDone) {
    addStepLine("webadmin", "--> configuring WebAdmin");
    if (configureWebAdmin(addressOf(s.webAdminChoice), s.webAdminChoice.port) != 0) {
      failStep("Could not configure webadmin!", SCREEN_WEBADMIN, webAdminFocus);
      return;
    }
    done.webAdminDone = true;
    markStepDone("webadmin");
  }
  runPendingTerminalEvents();

  if (!done.smtpDone) {
    addStepLine("smtp", "--> configuring SMTP");
    if (configureServiceListener(addressOf(s.smtpChoice), s.smtpChoice.port,
                                 "smtp-incoming") != 0) {
      failStep("Could not configure SMTP!", SCREEN_SMTP, serviceScreenFocus);
      return;
    }
    done.smtpDone = true;
    markStepDone("smtp");
  }
  runPendingTerminalEvents();

  if (!done.servicesDone) {
    if (!runServicesStep()) {
      failStep("Could not set services!", SCREEN_SERVICES, servicesSelectionFocus);
      return;
    }
    done.servicesDone = true;
  }
  runPendingTerminalEvents();

  if (!done.relayDone) {
    std::vector<int> selection = relaySelection();
    if (!selection.empty()) addStepLine("relay", "--> configuring relay");
    if (writeRelayScript(selection.data(), static_cast<int>(selection.size())) != 0) {
      failStep("Could not configure relay!", SCREEN_RELAY, relayFocus);
      return;
    }
    if (!selection.empty()) {
      done.relayDone = true;
      markStepDone("relay");
    }
  }
  runPendingTerminalEvents();

  if (s.installSendmailWrapper) {
    addStepLine("sendmail", "--> configuring ZUVANE sendmail");
    if (setupSendmailWrapper(s.installSendmailWrapper) != 0) {
      failStep("Could not configure sendmail wrapper!", SCREEN_SENDMAIL, sendmailFocus);
      return;
    }
    markStepDone("sendmail");
  }

  finish();
}
