# Shared by the demo scripts and the wizard sandbox (sourced, not run): where the
# checkout and the build are, the checks every demo makes before it starts, loopback
# ports, and the ASCII form of a terminal's boxes.
#
# A demo reports what stops it on standard error and exits non-zero; scripts/demo.sh
# shows the last such line as the reason in its summary.

# The checkout this file belongs to, whatever the working directory.
demo_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints the absolute path of build folder $1 (default "build"); a relative one is
# taken against the checkout, not against the working directory.
demo_build_dir() {
  local build=${1:-build}
  case "$build" in /*) ;; *) build="$demo_top/$build" ;; esac
  printf '%s\n' "$build"
}

# Ends the demo named $1 unless program $2 is built.
demo_need_program() {
  if [ ! -x "$2" ]; then
    echo "$1: $2 is not built (make demo builds it)" >&2
    exit 1
  fi
}

# Ends the demo named $1 unless each of the commands after it is installed.
demo_need_tools() {
  local demo=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || {
      echo "$demo: $tool is not installed (scripts/install-deps.sh installs it)" >&2
      exit 1
    }
  done
}

# Ends the demo named $1 unless it runs as root, which its private namespaces need.
demo_need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "$1: needs root for its private namespaces (run it as root or with sudo)" >&2
    exit 1
  fi
}

# Prints a TCP port on 127.0.0.1 that nothing listens on just now.
demo_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 10 s until a socket listens on TCP port $2 (asked of the kernel with ss,
# so the daemon sees no empty connection); the demo named $1 ends when none does.
demo_wait_port() {
  local deadline=$((SECONDS + 10))
  while [ "$SECONDS" -le "$deadline" ]; do
    if [ -n "$(ss -Hltn "sport = :$2")" ]; then return 0; fi
    sleep 0.05
  done
  echo "$1: nothing listens on 127.0.0.1 port $2" >&2
  exit 1
}

# A terminal screen captured by tmux keeps the line-drawing characters of its boxes as
# their VT100 letters (l q k x m j t u); prints standard input with those borders as
# plain ASCII (+, -, |), and without runs of blank lines.
demo_plain_boxes() {
  sed -E -e '/^ *[ltm]q+[kuj] *$/{s/q/-/g;s/[ltmkuj]/+/g}' -e 's/^( *)x(.*)x( *)$/\1|\2|\3/' |
    sed '/^$/N;/^\n$/D'
}
