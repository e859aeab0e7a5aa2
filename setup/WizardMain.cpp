/*
 * Ties the screens to the wizard's frame: a table maps each ScreenId to the function that runs
 * that screen, and it is checked at compile time entry by entry. At start-up, registerWizardHooks
 * hands the resize re-centring, the widget teardown and the apply step down to the lower layers.
 * printSummary writes the closing text with the WebAdmin addresses and, when the sendmail wrapper
 * was chosen, the wrapper lines.
 */
#include "setup/WizardMain.h"

#include <cstdio>
#include <iterator>

#include "setup/ApplyStep.h"
#include "setup/Dialogs.h"
#include "setup/TerminalEvents.h"
#include "setup/WizardState.h"
#include "setup/ops/zuv_help.h"
#include "setup/screens/AliasScreen.h"
#include "setup/screens/DomainScreen.h"
#include "setup/screens/PasswordScreen.h"
#include "setup/screens/RelayScreen.h"
#include "setup/screens/SendmailScreen.h"
#include "setup/screens/ServiceScreen.h"
#include "setup/screens/ServicesSelectionScreen.h"
#include "setup/screens/WebAdminScreen.h"

// serviceScreenStep fills four entries (SMTP, POP3, IMAP and WebMail), so those screens share one
// step function.
constexpr ScreenHandler screenHandlers[11] = {
    passwordScreenStep, domainScreenStep,      aliasScreenStep,    webAdminScreenStep,
    serviceScreenStep,  servicesSelectionStep, serviceScreenStep,  serviceScreenStep,
    serviceScreenStep,  relayScreenStep,       sendmailScreenStep,
};
// Entry i is the screen whose ScreenId is i: one entry per screen, in their order.
static_assert(std::size(screenHandlers) == SCREEN_SENDMAIL + 1);
// Beyond the size check, each entry is matched to its ScreenId, so reordering either the enum or
// the table fails the build.
static_assert(screenHandlers[SCREEN_ADMIN_PASSWORD] == passwordScreenStep &&
              screenHandlers[SCREEN_DOMAIN] == domainScreenStep &&
              screenHandlers[SCREEN_ALIASES] == aliasScreenStep &&
              screenHandlers[SCREEN_WEBADMIN] == webAdminScreenStep &&
              screenHandlers[SCREEN_SMTP] == serviceScreenStep &&
              screenHandlers[SCREEN_SERVICES] == servicesSelectionStep &&
              screenHandlers[SCREEN_POP3] == serviceScreenStep &&
              screenHandlers[SCREEN_IMAP] == serviceScreenStep &&
              screenHandlers[SCREEN_WEBMAIL] == serviceScreenStep &&
              screenHandlers[SCREEN_RELAY] == relayScreenStep &&
              screenHandlers[SCREEN_SENDMAIL] == sendmailScreenStep);

namespace {

// Every screen is moved, the one under an open dialog too, so that a screen shown again
// after its dialog closes is centred on the new size; the open dialog last.
void recenterShown() {
  recenterPasswordScreen();
  recenterDomainScreen();
  recenterAliasScreen();
  recenterWebAdminScreen();
  recenterServiceScreen();
  recenterServicesSelection();
  recenterRelayScreen();
  recenterSendmailScreen();
  recenterOpenDialog();
}

// Called by destroyAllWidgets through the hook, before rootWindow is deleted. It tears down the
// step lines and the password, domain and WebAdmin screens.
void destroyScreenWidgets() {
  destroyStepLines();
  destroyPasswordScreen();
  destroyDomainScreen();
  destroyWebAdminScreen();
}

}  // namespace

void registerWizardHooks() {
  setScreenHooks({recenterShown, destroyScreenWidgets});
  setApplyStep(applyConfiguration);
}

void printSummary() {
  std::printf("\nYour first installation steps are now completed. You have created the\n");
  // The domain that the apply step created, not a later answer on the domain screen.
  std::printf("domain named '%s' within ZUVANE.\n", applyProgress.createdDomain.c_str());
  std::printf("To manage/configure ZUVANE, first you must start its service (read the\n");
  std::printf("%s file on how to start the ZUVANE service),\n", readmePath);
  std::printf("and then login using the 'admin' username and the password you have\n");
  std::printf("previously set, by accessing one of the following URLs:\n");
  const ServicePortChoice& choice = wizardSettings.webAdminChoice;
  // Index 0 lists one URL per interface from index 1 up; any other index gives only that
  // interface. With interfaceCount 3 and index 0, entries 1 and 2 each get a line; with index 2,
  // only entry 2 is printed, ended by the newline that follows.
  if (choice.interfaceIndex != 0) {
    std::printf("\thttp://%s:%d", interfaceList[choice.interfaceIndex].address, choice.port);
  } else {
    for (int r = 1; r < interfaceCount; ++r) {
      std::printf("\thttp://%s:%d\n", interfaceList[r].address, choice.port);
    }
  }
  std::printf("\n");
  if (wizardSettings.installSendmailWrapper != 0) {
    std::printf("The ZUVANE sendmail wrapper (/opt/zuvane/bin/sendmail) now belongs to root\n");
    std::printf("and the group zuvane, with the set-group-ID bit (mode 02755), and\n");
    std::printf("/usr/sbin/sendmail links to it.\n");
  }
  std::fflush(stdout);
}
