#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a few seconds each, starting from its
# seed corpus under fuzz/corpus/<target> when there is one, and prints one line per
# target: "ok" with the number of runs, or "FAILED" with libFuzzer's reason, the input
# that failed and where the whole output is kept. Exits 1 when any target failed.
# Usage: scripts/fuzz.sh [BUILD_DIR] [SECONDS]
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$top/$build" ;; esac
out="$build/fuzz-output"
mkdir -p "$out"
found=0 failed=0
while IFS= read -r bin; do
  found=1
  name=$(basename "$bin")
  log="$out/$name.txt"
  corpus=$(mktemp -d)
  seeds=()
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  # New inputs go to the first folder (thrown away afterwards), a failing one to $out.
  "$bin" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$out/$name-" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1
  status=$?
  rm -rf "$corpus"
  if [ "$status" = 0 ]; then
    runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log" | tail -n 1)
    printf '%-26s ok (%s)\n' "$name" "${runs:-no run count}"
  else
    failed=1
    reason=$(grep -m 1 -E '(ERROR|SUMMARY): ' "$log" | sed 's/^==[0-9]*== *//')
    input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    printf '%-26s FAILED (exit %s): %s; input: %s; output: %s\n' "$name" "$status" \
      "${reason:-see the output}" "${input:-none kept}" "$log"
  fi
done < <(find "$build/fuzz" -type f -name "fuzz_*" -perm -u+x 2>/dev/null | sort)
[ "$found" = 1 ] || { echo "no fuzz targets built in $build/fuzz" >&2; exit 1; }
exit "$failed"
