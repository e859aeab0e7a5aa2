#!/usr/bin/env bash
# Demo of the setup wizard: how to walk through it yourself, then one short scripted run
# against the mail server stand-in in private namespaces (no terminal needed).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}

cat <<TEXT
== zuvsetup, the setup wizard
To walk through the wizard yourself, in a terminal of at least 72 columns and 20 rows:

    sudo scripts/wizard-sandbox.sh $build

It runs against a stand-in of the mail server, inside private namespaces: nothing on this
machine changes. TAB moves between controls, Enter or Space presses a button, Ctrl-C aborts.

Now one short scripted run (POP3, IMAP and WebMail off, one relay network, the sendmail
wrapper installed):
TEXT
if [ "$(id -u)" != 0 ]; then
  echo "(skipped: the scripted run needs root for its private namespaces)"
  exit 0
fi
if ! command -v tmux >/dev/null; then
  echo "(skipped: tmux is not installed)"
  exit 0
fi
timeout 120 "$top/scripts/wizard-sandbox.sh" "$build" --scripted </dev/null
