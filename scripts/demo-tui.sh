#!/usr/bin/env bash
# Widget toolkit demo: runs the widget showcase in a private tmux pane of 80 x 24, types
# into its fields, toggles a check box and picks a list row, prints the pane as it looks
# then, ends the program and prints what it reports. Needs no terminal of its own.
set -euo pipefail
build=${1:-build}
prog="$build/tests/e2e/tui/zuv_tui_showcase"
if [ ! -x "$prog" ]; then
  echo "widget showcase not built ($prog)"
  exit 0
fi
prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog")
work=$(mktemp -d)
tmux_() { tmux -S "$work/sock" "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  for _ in $(seq 1 100); do
    if tmux_ capture-pane -p 2>/dev/null | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "the pane never showed: $1" >&2
  return 1
}

echo "== widget toolkit: showcase in an 80x24 tmux pane"
TERM=${TERM:-xterm} tmux_ new-session -d -x 80 -y 24 "'$prog' '$work/result'"
wait_for "Widget showcase"
tmux_ send-keys -l 'postmaster'
tmux_ send-keys Tab
tmux_ send-keys -l 'secret'
tmux_ send-keys Tab Down Space Tab Down
wait_for '$ eth0'
tmux_ capture-pane -p
tmux_ send-keys C-q
for _ in $(seq 1 100); do
  grep -q '^selected=' "$work/result" 2>/dev/null && break
  sleep 0.1
done
echo "== what the showcase was given"
sed "s/^password=.*/password=(typed, not shown)/" "$work/result"
