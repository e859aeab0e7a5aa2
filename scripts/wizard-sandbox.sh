#!/usr/bin/env bash
# Opens the setup wizard zuvsetup against the mail server stand-in, inside private mount
# and network namespaces: /tmp, /opt and /var/opt are fresh tmpfs, /usr/sbin is an
# overlay, a user "zuvane" exists only in bind-mounted copies of the account files.
# Nothing outside the namespaces changes, and everything started here ends with it.
#
#   scripts/wizard-sandbox.sh [BUILD_DIR]             walk through the wizard yourself
#   scripts/wizard-sandbox.sh [BUILD_DIR] --scripted  one short scripted run through tmux,
#                                                     then the closing summary (no terminal
#                                                     needed)
# Needs root (for the namespaces), tmux for --scripted, python3 for the stand-in.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
mode=${2:-interactive}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
wizard="$build/setup/zuvsetup"
standin=${ZUV_STANDIN:-$top/tests/support/mailserver/zuvane_standin.py}

if [ "${ZUV_SANDBOX_INNER:-}" != 1 ]; then
  [ -x "$wizard" ] || { echo "no wizard at $wizard (build first)" >&2; exit 1; }
  [ -r "$standin" ] || { echo "no mail server stand-in at $standin" >&2; exit 1; }
  [ "$(id -u)" = 0 ] || { echo "the sandbox needs root for its private namespaces" >&2; exit 1; }
  ZUV_SANDBOX_INNER=1 ZUV_STANDIN="$standin" exec unshare -mn --propagation private \
    "$0" "$build" "$mode"
fi

# --- inside the private namespaces ---------------------------------------------------
world=/tmp/zuvworld
mount -t tmpfs -o mode=0755 tmpfs /opt
mkdir -p /var/opt
mount -t tmpfs -o mode=0755 tmpfs /var/opt
mkdir -p /opt/zuvane/bin
install -m 0755 "$ZUV_STANDIN" /opt/zuvane/bin/zuvane
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p "$world/upper" "$world/work" "$world/cwd" /opt/zuvane/bin /opt/zuvane/share/doc \
         /var/opt/zuvane/run /var/opt/zuvane/domains /var/opt/zuvane/filters \
         /var/opt/zuvane/standin
mount -t overlay overlay -o "lowerdir=/usr/sbin,upperdir=$world/upper,workdir=$world/work" /usr/sbin

cp /etc/passwd "$world/passwd"
cp /etc/group "$world/group"
if ! grep -q '^zuvane:' /etc/passwd; then
  echo "zuvane:x:4711:4711:Zuvane mail server:/var/opt/zuvane:/usr/sbin/nologin" >> "$world/passwd"
  grep -q '^zuvane:' /etc/group || echo "zuvane:x:4711:" >> "$world/group"
  mount --bind "$world/passwd" /etc/passwd
  mount --bind "$world/group" /etc/group
fi

printf '#!/bin/sh\nexit 0\n' > /opt/zuvane/bin/sendmail
chmod 0755 /opt/zuvane/bin/sendmail
printf 'The mail server is started with /opt/zuvane/bin/zuvane.\n' > /opt/zuvane/share/doc/README
cat > /var/opt/zuvane/run/zuvane.cfg <<'CFG'
# Zuvane server configuration
server = {
	services = ( smtpIncoming webadmin )
	cli = {
		listeners = (
			{
				address = 127.0.0.1:7000
			}
		)
	}
}
CFG
cat > /var/opt/zuvane/filters/smtpFilters.zsf <<'ZSF'
event onEhlo {
	set(remoteDelivery, "local");
}
ZSF
[ -e /usr/sbin/sendmail ] || printf '#!/bin/sh\nexit 0\n' > /usr/sbin/sendmail

ip link set lo up
ip link add zv0 type veth peer name zv1 2>/dev/null && {
  ip addr add 192.168.77.1/24 dev zv0
  ip link set zv0 up
  ip link set zv1 up
} || true

stop_standin() {
  local pid
  pid=$(head -n1 /var/opt/zuvane/run/zuvane.pid 2>/dev/null || true)
  case "$pid" in ''|*[!0-9]*) return 0 ;; esac
  [ "$pid" -gt 1 ] && kill "$pid" 2>/dev/null || true
}
trap stop_standin EXIT

cd "$world/cwd"

if [ "$mode" != --scripted ]; then
  "$wizard" || true
  exit 0
fi

# --- one short scripted run through a private tmux server -----------------------------
sock=zuvdemo
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; stop_standin' EXIT
tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 24 -s demo \
  "$wizard; echo ZUVSETUP-EXIT=\$?; sleep 300"

screen() { tmux -L "$sock" capture-pane -p -t demo; }
# The terminal keeps line-drawing characters by their VT100 letters (l q k x m j t u);
# show the box borders as plain ASCII.
plain_boxes() {
  sed -E -e '/^ *[ltm]q+[kuj] *$/{s/q/-/g;s/[ltmkuj]/+/g}' -e 's/^( *)x(.*)x( *)$/\1|\2|\3/'
}
# Waits (at most 20 s) until the terminal shows $1.
wait_for() {
  local i
  for i in $(seq 1 400); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  echo "the wizard did not show: $1" >&2
  screen >&2
  return 1
}
keys() { tmux -L "$sock" send-keys -t demo "$@"; }

wait_for "Please enter admin's password"
keys -l demo-admin-pw; keys Tab; keys -l demo-admin-pw; keys Tab Enter
wait_for "Domain configuration"
keys Tab Tab; keys -l postmaster-pw; keys Tab Tab Enter
wait_for "Alias Configuration";                keys Tab Enter
wait_for "Select WebAdmin Interface";          keys Tab Tab Enter
wait_for "Select SMTP Interface";              keys Tab Tab Enter
wait_for "Services Selection";                 keys Space Down Space Down Space Tab Enter
wait_for "Relay Configuration";                keys Down Space Tab Enter
wait_for "Sendmail Wrapper Configuration";     keys Enter
wait_for "... DONE"
wait_for "configuring ZUVANE sendmail ... DONE"
echo "--- the apply box at the end of the run:"
screen | sed -n '3,22p' | plain_boxes
keys Enter
wait_for "ZUVSETUP-EXIT="
echo "--- what the wizard printed after giving the terminal back:"
screen | sed '/^$/N;/^\n$/D'
echo "--- /usr/sbin/sendmail now: $(readlink /usr/sbin/sendmail)"
