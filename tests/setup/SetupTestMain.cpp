// Runs the tests of the wizard's server-side operations inside the wizard's world.
#include "support/WizardWorld.h"

int main(int argc, char** argv) {
  zuv::test::WizardWorldOptions options;
  options.standInSource = ZUV_STANDIN_SOURCE;
  return zuv::test::runTestsInWizardWorld(argc, argv, options);
}
