// Where the mail server's administration interface listens. The edit of the server's
// configuration file sets it (ServerControl); the administration client connects to it
// (AdminClient). Kept apart so that neither of the two needs the other's header for it.
#pragma once

// Host name or dotted address of the administration interface; "" until it is known.
extern char cliHost[256];
// Its TCP port; 0 until it is known.
extern int cliPort;
