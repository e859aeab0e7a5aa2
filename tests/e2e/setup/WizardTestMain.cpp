// The wizard's end-to-end tests run inside private mount, network and UTS namespaces, in
// the wizard's world with the mail server stand-in; nothing outside them changes.
#include "support/WizardWorld.h"

#ifndef STANDIN_SOURCE
#error "STANDIN_SOURCE must name the mail server stand-in"
#endif

int main(int argc, char** argv) {
  zuv::test::WizardWorldOptions options;
  options.standInSource = STANDIN_SOURCE;
  options.standInProgram = STANDIN_PROGRAM;
  return zuv::test::runTestsInWizardWorld(argc, argv, options);
}
