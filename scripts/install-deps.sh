#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the demo and the benchmarks use
# (man-db and groff-base render the manual pages in their test, logrotate runs the README's
# rotation stanza in the install tests).
# Runs apt-get only when something is missing, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl
  libncurses-dev
  libmilter-dev python3-milter opendkim
  libmail-dkim-perl
  dnsmasq-base iproute2 util-linux procps e2fsprogs
  tmux valgrind
  man-db groff-base logrotate
  libpython3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
