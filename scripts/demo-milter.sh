#!/usr/bin/env bash
# Shows zuvmilter at work: a sample message goes through the bridge to a small milter
# (on libmilter, through python3-milter) that adds a header and rewrites the body; the
# answer lines for the mail server and the rewritten message file are printed.
# Usage: scripts/demo-milter.sh [BUILD_DIR], a relative BUILD_DIR taken against the
# checkout. Needs no root; stops everything it starts.
set -euo pipefail
source "$(dirname "$0")/demo-lib.sh"

build=$(demo_build_dir "${1:-}")
bridge_bin="$build/milter/zuvmilter"
demo_need_program demo-milter "$bridge_bin"
demo_need_tools demo-milter ss
python=/usr/bin/python3
"$python" -c 'import Milter' 2>/dev/null ||
  { echo "demo-milter: python3-milter is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
milter_pid= bridge_pid=
cleanup() {
  if [ -n "$bridge_pid" ]; then kill "$bridge_pid" 2>/dev/null || true; fi
  # libmilter notices SIGTERM only every few seconds; the demo milter keeps nothing.
  if [ -n "$milter_pid" ]; then kill -KILL "$milter_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

milter_port=$(demo_free_port)
bridge_port=$(demo_free_port)
cat > "$work/script.json" <<'JSON'
{"eom": {"ops": [["addheader", "X-Demo-Filter", "checked by the demo milter"],
                 ["replacebody", "Hello Bob,\r\n\r\nthis body was rewritten by the milter.\r\n"]],
         "result": "accept"}}
JSON
"$python" "$demo_top/tests/support/milters/scripted_milter.py" "inet:$milter_port@127.0.0.1" \
  "$work/script.json" "$work/milter.log" >"$work/milter.out" 2>&1 &
milter_pid=$!
demo_wait_port demo-milter "$milter_port"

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
"$bridge_bin" -f -u "$(id -un)" -g "$(id -gn)" -c "$work/zuvmilter.conf" >"$work/bridge.out" 2>&1 &
bridge_pid=$!
demo_wait_port demo-milter "$bridge_port"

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
case "$answer" in
  *"add_header X-Demo-Filter"*"PASS:"*) ;;
  *) echo "demo-milter: zuvmilter did not pass on the milter's header and verdict" >&2; exit 1 ;;
esac
grep -q "rewritten by the milter" "$message" ||
  { echo "demo-milter: the message body was not replaced" >&2; exit 1; }
