// zuvdkd: the DomainKeys verifying daemon. Verifies the message files named in VERI requests
// and answers with the action configured for the result.
#include "dkdaemons/DKDaemonMain.h"
#include "dkdaemons/DKProperties.h"
#include "dkdaemons/DKSocketPool.h"

int main(int argc, char** argv) {
  const DKDaemonValues values = {"zuvdkd", "/etc/opt/zuvane/zuvdkd.conf",
                                 "ZUVANE DomainKeys Verifyer Daemon version: %s\n",
                                 "6.0.0 (Linux/i686)"};
  return runDKDaemon<DKProperties, DKSocketPool>(values, argc, argv);
}
