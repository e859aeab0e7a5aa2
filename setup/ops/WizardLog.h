// The wizard's messages to the system log: identity "WIZARD", facility LOG_USER,
// priority LOG_ERR, with every control byte of the text (the C1 bytes 0x80 to 0x9f among
// them) written in octal as the daemons' log writes it, so that a path or program name that another account chose (an escape
// sequence, a line feed) neither acts on whoever reads the log nor starts a line of its
// own.
#pragma once

// Formats the message as printf does (at most 1022 characters) and logs it.
void logWizardError(const char* format, ...) __attribute__((format(printf, 1, 2)));
