#!/usr/bin/env bash
# Demonstrates the daemon framework on its small test daemon (zuvtestd): start-up with
# a configuration file, one request over TCP, and the orderly stop on SIGTERM.
set -euo pipefail
build=${1:-build}
daemon="$build/tests/e2e/framework/zuvtestd"
if [ ! -x "$daemon" ]; then
  echo "framework demo: $daemon is not built"
  exit 0
fi
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/zuvtestd.conf" <<CONF
# the daemon listens on loopback only
bindIp "127.0.0.1"
bindPort $port
processingThreads 4
logType "file"
logFile "$work/zuvtestd.log"
logLevel 2
CONF

echo "== framework demo: zuvtestd -v"
"$daemon" -v
echo "== starting zuvtestd on 127.0.0.1:$port (foreground, log in a file)"
"$daemon" -c "$work/zuvtestd.conf" -f &
pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done
echo "== request: PING"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'PING\r\n' >&3
answer=$(timeout 3 cat <&3 || true)
exec 3<&-
echo "answer: ${answer%$'\r'}"
echo "== SIGTERM"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
echo "exit status: $status"
echo "== log file"
tr -d '\r' < "$work/zuvtestd.log"
