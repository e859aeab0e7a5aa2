#!/usr/bin/env bash
# DomainKeys daemons demonstration: signs a message with zuvdksd and verifies it with
# zuvdkd, both on loopback, with a freshly generated key published by a private DNS
# server. Runs in private mount, network and UTS namespaces; the host is not changed.
# Usage: scripts/demo-dk.sh [BUILD_DIR], a relative BUILD_DIR taken against the checkout.
set -euo pipefail
source "$(dirname "$0")/demo-lib.sh"

build=$(demo_build_dir "${1:-}")
signer="$build/dkdaemons/zuvdksd"
verifier="$build/dkdaemons/zuvdkd"
demo_need_program demo-dk "$signer"
demo_need_program demo-dk "$verifier"
demo_need_tools demo-dk openssl dnsmasq unshare ip ss
demo_need_root demo-dk

work=$(mktemp -d /tmp/zuv-demo-dk.XXXXXX)
trap 'rm -rf "$work"' EXIT

cat > "$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1 signer=$2 verifier=$3
source "$4"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

ip link set lo up
hostname mx
domainname example.org

echo "== A new 1024-bit RSA key for selector 'demo' of example.com"
openssl genrsa -traditional -out "$work/key.pem" 1024 2>/dev/null
public=$(openssl rsa -in "$work/key.pem" -pubout -outform DER 2>/dev/null | base64 -w0)

echo "== A private DNS server publishing the key and the policy 'o=-' (signs all mail)"
echo "nameserver 127.0.0.1" > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --user=root \
  --listen-address=127.0.0.1 --bind-interfaces --port=53 --local=/example.com/ \
  --txt-record=demo._domainkey.example.com,"k=rsa; p=$public" \
  --txt-record=_domainkey.example.com,"o=-" 2>/dev/null &
pids+=($!)

cat > "$work/zuvdksd.conf" <<CONF
bindIp "127.0.0.1"
bindPort 21983
logType "file"
logFile "$work/zuvdksd.log"
privateKeyPath "$work/key.pem"
selector "demo"
canonicalization "nofws"
CONF
cat > "$work/zuvdkd.conf" <<CONF
bindIp "127.0.0.1"
bindPort 21982
logType "file"
logFile "$work/zuvdkd.log"
CONF
"$signer" -f -u root -g root -c "$work/zuvdksd.conf" &
pids+=($!)
"$verifier" -f -u root -g root -c "$work/zuvdkd.conf" &
pids+=($!)

# One request line to a daemon on loopback; prints the answer.
request() {
  local port=$1 line=$2 answer
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '%s\r\n' "$line" >&3
  answer=$(cat <&3)
  exec 3<&-
  printf '%s\n' "${answer%$'\r'}"
}
for port in 21983 21982 53; do demo_wait_port demo-dk "$port"; done
echo "   zuvdksd answers PING with: $(request 21983 'PING')"
echo "   zuvdkd answers PING with:  $(request 21982 'PING')"

message="$work/message.eml"
printf 'From: Joe User <joe@example.com>\r\nTo: ann@example.net\r\nSubject: DomainKeys demonstration\r\n\r\nHello Ann,\r\nthis message is signed by zuvdksd.\r\n' > "$message"

echo
echo "== SIGN $message"
signed=$(request 21983 "SIGN: $message")
echo "   answer: $signed"
cp "$message" "$work/tampered.eml"
echo "== VERI $message"
verified=$(request 21982 "VERI: $message")
echo "   answer: $verified"
echo
echo "== The two headers now in front of the message"
sed -n '1,/^\r$/p' "$message" | tr -d '\r' | sed 's/^/   | /'

echo
echo "== A tampered copy (one word of the body changed)"
sed -i 's/signed by/forged by/' "$work/tampered.eml"
echo "== VERI $work/tampered.eml"
tampered=$(request 21982 "VERI: $work/tampered.eml")
echo "   answer: $tampered"
sed -n '1,2p' "$work/tampered.eml" | tr -d '\r' | sed 's/^/   | /'

echo
echo "== What zuvdkd logged for the tampered copy"
grep -F "<$work/tampered.eml>" "$work/zuvdkd.log" | sed 's/^.*\[\(INFO\|ERROR\)\] /   /'
case "$signed|$verified|$tampered" in
  PASS:*"|PASS:"*"|MATCH:"*) ;;
  *) echo "demo-dk: expected PASS, PASS and MATCH, got: $signed | $verified | $tampered" >&2; exit 1 ;;
esac
INSIDE

unshare -mnu bash "$work/inside.sh" "$work" "$signer" "$verifier" "$demo_top/scripts/demo-lib.sh"
echo "== Both daemons and the DNS server stopped; nothing of the demonstration is left."
