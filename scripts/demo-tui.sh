#!/usr/bin/env bash
# Widget toolkit demo: runs the widget showcase in a private tmux pane of 80 x 24, types
# into its fields, toggles a check box and picks a list row, prints the pane as it looks
# then, ends the program and prints what it reports. Needs no terminal of its own.
# Usage: scripts/demo-tui.sh [BUILD_DIR], a relative BUILD_DIR taken against the checkout.
set -euo pipefail
source "$(dirname "$0")/demo-lib.sh"

build=$(demo_build_dir "${1:-}")
prog="$build/tests/e2e/tui/zuv_tui_showcase"
demo_need_program demo-tui "$prog"
demo_need_tools demo-tui tmux
work=$(mktemp -d)
tmux_() { tmux -S "$work/sock" "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 10 s until the pane shows $1.
wait_for() {
  local deadline=$((SECONDS + 10))
  while [ "$SECONDS" -le "$deadline" ]; do
    if tmux_ capture-pane -p 2>/dev/null | grep -qF -- "$1"; then return 0; fi
    sleep 0.1
  done
  echo "demo-tui: the pane never showed: $1" >&2
  exit 1
}

echo "== widget toolkit: showcase in an 80x24 tmux pane"
TERM=${TERM:-xterm} tmux_ new-session -d -x 80 -y 24 "'$prog' '$work/result'"
wait_for "Widget showcase"
tmux_ send-keys -l 'postmaster'
tmux_ send-keys Tab
tmux_ send-keys -l 'secret'
tmux_ send-keys Tab Down Space Tab Down
wait_for '$ eth0'
tmux_ capture-pane -p | demo_plain_boxes
tmux_ send-keys C-q
deadline=$((SECONDS + 10))
until grep -q '^selected=' "$work/result" 2>/dev/null; do
  [ "$SECONDS" -le "$deadline" ] || { echo "demo-tui: the showcase reported nothing" >&2; exit 1; }
  sleep 0.1
done
echo "== what the showcase was given"
sed "s/^password=.*/password=(typed, not shown)/" "$work/result"
