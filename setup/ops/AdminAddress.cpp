/*
 * Defines the administration interface's host and port, empty and zero until set.
 */
#include "setup/ops/AdminAddress.h"

char cliHost[256] = {};
int cliPort = 0;
