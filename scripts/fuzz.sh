#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a few seconds each, starting from
# its seed corpus under fuzz/corpus/<target> when there is one.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
found=0
for bin in $(find "$build/fuzz" -type f -name "fuzz_*" -perm -u+x 2>/dev/null | sort); do
  [ -x "$bin" ] || continue
  found=1
  name=$(basename "$bin")
  work=$(mktemp -d)
  seeds=()
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  echo "== $name (${seconds}s)"
  "$bin" -max_total_time="$seconds" -print_final_stats=0 "$work" "${seeds[@]}" 2>&1 | tail -n 3
  rm -rf "$work"
done
[ "$found" = 1 ] || echo "no fuzz targets built"
