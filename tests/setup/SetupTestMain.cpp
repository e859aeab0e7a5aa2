// Runs the tests of the wizard's server-side operations inside the wizard's world.
#include "support/WizardWorld.h"

int main(int argc, char** argv) {
  zuv::test::WizardWorldOptions options;
  options.standInSource = ZUV_STANDIN_SOURCE;
  options.standInProgram = ZUV_STANDIN_PROGRAM;
  return zuv::test::runTestsInWizardWorld(argc, argv, options);
}
