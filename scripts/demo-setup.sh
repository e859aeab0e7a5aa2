#!/usr/bin/env bash
# Demo of the setup wizard: how to walk through it yourself, then one short scripted run
# against the mail server stand-in in private namespaces (no terminal needed).
# Usage: scripts/demo-setup.sh [BUILD_DIR], a relative BUILD_DIR taken against the checkout.
set -euo pipefail
source "$(dirname "$0")/demo-lib.sh"
build=${1:-build}

cat <<TEXT
== zuvsetup, the setup wizard
To walk through the wizard yourself, in a terminal of at least 72 columns and 20 rows:

    sudo $demo_top/scripts/wizard-sandbox.sh $build

It runs against a stand-in of the mail server, inside private namespaces: nothing on this
machine changes. TAB moves between controls, Enter or Space presses a button, Ctrl-C aborts.

Now one short scripted run (POP3, IMAP and WebMail off, one relay network, the sendmail
wrapper installed):
TEXT
demo_need_root demo-setup
status=0
timeout 120 "$demo_top/scripts/wizard-sandbox.sh" "$build" --scripted </dev/null || status=$?
if [ "$status" = 124 ]; then echo "demo-setup: the scripted run took over 120 s" >&2; fi
exit "$status"
