#!/usr/bin/env bash
# Daemon framework demonstration: the command line, configuration, log, listening socket
# and orderly stop that zuvdksd, zuvdkd and zuvmilter share, shown on zuvdkd: a start that
# fails, a start with a configuration file, one request over TCP and the stop on SIGTERM.
# Needs no root. Usage: scripts/demo-framework.sh [BUILD_DIR], a relative BUILD_DIR taken
# against the checkout.
set -euo pipefail
source "$(dirname "$0")/demo-lib.sh"

build=$(demo_build_dir "${1:-}")
daemon="$build/dkdaemons/zuvdkd"
demo_need_program demo-framework "$daemon"
demo_need_tools demo-framework python3 ss

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The daemon keeps the identity it is started with (without -u and -g it would try the
# user and group "zuvane").
identity=(-u "$(id -un)" -g "$(id -gn)")

echo "== The daemon framework: what zuvdksd, zuvdkd and zuvmilter share, shown on zuvdkd"
echo "   \$ zuvdkd -v"
echo "   $("$daemon" -v)"

echo "== A start that fails: the configuration file is missing"
echo "   \$ zuvdkd -f ${identity[*]} -c $work/missing.conf"
status=0
"$daemon" -f "${identity[@]}" -c "$work/missing.conf" 2>"$work/failed.err" || status=$?
sed 's/^/   stderr: /' "$work/failed.err"
echo "   exit status: $status"
echo "   (with -f every error line of the start is also printed on standard error, in order; the system log always has them)"

port=$(demo_free_port)
cat > "$work/zuvdkd.conf" <<CONF
bindIp "127.0.0.1"
bindPort $port
processingThreads 4
logType "file"
logFile "$work/zuvdkd.log"
logLevel 2
CONF
echo "== A start with this configuration file (the log goes to a file from now on)"
sed 's/^/   | /' "$work/zuvdkd.conf"
echo "   \$ zuvdkd -f ${identity[*]} -c $work/zuvdkd.conf"
"$daemon" -f "${identity[@]}" -c "$work/zuvdkd.conf" &
pid=$!
demo_wait_port demo-framework "$port"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'PING\r\n' >&3
answer=$(timeout 3 cat <&3 || true)
exec 3<&-
echo "   request PING, answer: ${answer%$'\r'}"

echo "== SIGTERM: the daemon lets its workers finish and stops"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
echo "   exit status: $status"
echo "== What zuvdkd wrote to its log file (until the configuration was read: the system log)"
tr -d '\r' < "$work/zuvdkd.log" | sed 's/^/   | /'
[ "$status" = 0 ] || { echo "demo-framework: zuvdkd ended with status $status" >&2; exit 1; }
