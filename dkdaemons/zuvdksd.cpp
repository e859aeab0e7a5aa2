// zuvdksd: the DomainKeys signing daemon. Signs the message files named in SIGN requests
// with the configured key and selector.
#include "dkdaemons/DKDaemonMain.h"
#include "dkdaemons/DKSProperties.h"
#include "dkdaemons/DKSSocketPool.h"

int main(int argc, char** argv) {
  const DKDaemonValues values = {"zuvdksd", "/etc/opt/zuvane/zuvdksd.conf",
                                 "ZUVANE DomainKeys Signer Daemon version: %s\n",
                                 "6.2.2 (Linux/i686)"};
  return runDKDaemon<DKSProperties, DKSSocketPool>(values, argc, argv);
}
