#!/usr/bin/env bash
# Runs every benchmark program of a bench build; each prints its own figures.
set -euo pipefail
build=${1:-build-bench}
for b in $(find "$build/bench" -type f -name "bench_*" -perm -u+x 2>/dev/null | sort); do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
