// The wizard's frame, above the screens: the screen table the screen loop dispatches on,
// the work it hands down to the lower layers at start-up (the screens' part of a resize
// and of the teardown, the apply step the last screen starts) and the closing summary.
#pragma once

using ScreenHandler = void (*)();

// Entries of the screens 0 to 10, indexed by ScreenId.
extern const ScreenHandler screenHandlers[11];

// Hands the re-centring and teardown of the screens down to the terminal layer and the
// apply step to the sendmail screen. Call once at start-up, before anything else.
void registerWizardHooks();

// Writes the closing text with the WebAdmin addresses to standard output.
void printSummary();
