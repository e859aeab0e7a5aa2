#!/usr/bin/env bash
# Opens the setup wizard zuvsetup against the mail server stand-in, inside private mount
# and network namespaces: /tmp, /opt and /var/opt are fresh tmpfs (a build under /tmp
# stays reachable at its path), /usr/sbin is an overlay, a user "zuvane" exists only in
# bind-mounted copies of the account files.
# Nothing outside the namespaces changes, and everything started here ends with it.
#
#   scripts/wizard-sandbox.sh [BUILD_DIR]             walk through the wizard yourself
#   scripts/wizard-sandbox.sh [BUILD_DIR] --scripted  one short scripted run through tmux,
#                                                     then the closing summary (no terminal
#                                                     needed)
# A relative BUILD_DIR is taken against the checkout. The exit status is the wizard's
# (0 after its summary or Exit, 1 on Ctrl-C); 1 also when the sandbox cannot be set up or
# the scripted run does not get through.
# Needs root (for the namespaces) and tmux for --scripted. The stand-in is the build's
# program zuvane_standin (tests/support/mailserver/zuvane_standin.py in an embedded
# Python), so that the server it starts runs the installed server program, as a real
# server's does.
set -euo pipefail
source "$(dirname "$0")/demo-lib.sh"

build=$(demo_build_dir "${1:-}")
mode=${2:-interactive}
wizard="$build/setup/zuvsetup"
standin=${ZUV_STANDIN:-$build/tests/support/zuvane_standin}

if [ "${ZUV_SANDBOX_INNER:-}" != 1 ]; then
  demo_need_program wizard-sandbox "$wizard"
  [ -x "$standin" ] || { echo "wizard-sandbox: no mail server stand-in at $standin" >&2; exit 1; }
  demo_need_tools wizard-sandbox unshare ip
  [ "$mode" != --scripted ] || demo_need_tools wizard-sandbox tmux
  demo_need_root wizard-sandbox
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
# The fresh /tmp below would hide a build that lies under /tmp: its top folder there is
# held on a mount point outside /tmp meanwhile and moved back into the new /tmp.
kept=
case "$(realpath "$wizard")" in
  /tmp/?*/*)
    kept=$(realpath "$wizard" | cut -d/ -f1-3)
    mkdir /var/opt/.kept
    mount --bind "$kept" /var/opt/.kept
    ;;
esac
mount -t tmpfs -o mode=1777 tmpfs /tmp
if [ -n "$kept" ]; then
  mkdir "$kept"
  mount --move /var/opt/.kept "$kept"
  rmdir /var/opt/.kept
fi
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
cat > /opt/zuvane/share/doc/REMOVE-OTHERS.txt <<'TEXT'
Other programs that hold the ports of the mail server (this sandbox's own copy)

Another mail or web server that binds the same port (Postfix, Exim, Sendmail, Apache,
nginx, ...) keeps ZUVANE from listening there. Stop it and keep it from starting at
boot, for instance with systemd:

    systemctl stop postfix
    systemctl disable postfix

then choose Retry in the wizard. "ss -ltnp" lists which program holds which port.
TEXT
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
# The filters file is the server's own, as on an installation: the wizard rewrites only a
# file of the server's account.
chown zuvane: /var/opt/zuvane/filters/smtpFilters.zsf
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
  status=0
  "$wizard" || status=$?
  exit "$status"
fi

# --- one short scripted run through a private tmux server -----------------------------
sock=zuvdemo
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; stop_standin' EXIT
tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 24 -s demo \
  "$wizard; echo ZUVSETUP-EXIT=\$?; sleep 300"

screen() { tmux -L "$sock" capture-pane -p -t demo; }
# Waits up to 20 s until the terminal shows $1.
wait_for() {
  local deadline=$((SECONDS + 20))
  while [ "$SECONDS" -le "$deadline" ]; do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  screen | demo_plain_boxes >&2
  echo "wizard-sandbox: the wizard did not show: $1" >&2
  exit 1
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
screen | sed -n '3,22p' | demo_plain_boxes
keys Enter
wait_for "ZUVSETUP-EXIT="
echo "--- what the wizard printed after giving the terminal back:"
screen | grep -v '^ZUVSETUP-EXIT=' | sed '/^$/N;/^\n$/D'
echo "--- /usr/sbin/sendmail now: $(readlink /usr/sbin/sendmail)"
status=$(screen | sed -n 's/^ZUVSETUP-EXIT=//p')
echo "--- the wizard's exit status: $status"
[ "$status" = 0 ] || echo "wizard-sandbox: the wizard ended with status $status" >&2
exit "$status"
