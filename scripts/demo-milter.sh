#!/usr/bin/env bash
# Shows zuvmilter at work: a sample message goes through the bridge to a small milter
# (on libmilter, through python3-milter) that adds a header and rewrites the body; the
# answer lines for the mail server and the rewritten message file are printed.
# Usage: scripts/demo-milter.sh BUILD_DIR. Stops everything it starts.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bridge_bin="$build/milter/zuvmilter"
[ -x "$bridge_bin" ] || bridge_bin="$top/$build/milter/zuvmilter"
if [ ! -x "$bridge_bin" ]; then
  echo "demo-milter: $build/milter/zuvmilter is not built" >&2
  exit 1
fi
python=/usr/bin/python3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "demo-milter: nothing listens on port $1" >&2
  return 1
}

milter_port=$(free_port)
bridge_port=$(free_port)
cat > "$work/script.json" <<'JSON'
{"eom": {"ops": [["addheader", "X-Demo-Filter", "checked by the demo milter"],
                 ["replacebody", "Hello Bob,\r\n\r\nthis body was rewritten by the milter.\r\n"]],
         "result": "accept"}}
JSON
"$python" "$top/tests/support/milters/scripted_milter.py" "inet:$milter_port@127.0.0.1" \
  "$work/script.json" "$work/milter.log" >"$work/milter.out" 2>&1 &
pids+=($!)
wait_port "$milter_port"

cat > "$work/zuvmilter.conf" <<CONF
# zuvmilter for the demo: listens on loopback, talks to the demo milter over TCP.
bindIp "127.0.0.1"
bindPort $bridge_port
milterIp "127.0.0.1"
milterPort $milter_port
rwTimeout 10
logType "file"
logFile "$work/zuvmilter.log"
CONF
"$bridge_bin" -f -c "$work/zuvmilter.conf" >"$work/bridge.out" 2>&1 &
pids+=($!)
wait_port "$bridge_port"

message="$work/message.eml"
printf 'From: Alice <alice@example.com>\r\nTo: Bob <bob@example.org>\r\nSubject: Demo\r\n\r\nHi Bob,\r\n\r\nthis is the original body.\r\n' >"$message"

echo "== zuvmilter demo: the message file before"
tr -d '\r' <"$message" | sed 's/^/   | /'
request="CNIP: 192.0.2.10\r\nEHLO: client.example.com\r\nFROM: alice@example.com\r\nRCPT: bob@example.org\r\nVERI: $message\r\n"
echo "== the mail server's request"
printf "$request" | tr -d '\r' | sed 's/^/   > /'
# The request goes out in one write, as the mail server sends it.
answer=$("$python" - "$bridge_port" "$request" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=15)
s.sendall(sys.argv[2].replace("\\r\\n", "\r\n").encode())
s.shutdown(socket.SHUT_WR)
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode("latin-1"))
PY
)
echo "== zuvmilter's answer lines (percent-encoded as sent)"
printf '%s\n' "$answer" | tr -d '\r' | sed '/^$/d; s/^/   < /'
echo "== the message file after (header section kept, body replaced)"
tr -d '\r' <"$message" | sed 's/^/   | /'
echo "== what the milter received"
cut -f2- "$work/milter.log" | sed 's/\t/ /g; s/^/   * /' | grep -v '^   \* close$' || true
