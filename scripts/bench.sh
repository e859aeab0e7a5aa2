#!/usr/bin/env bash
# Runs every benchmark program of a bench build; each prints its figures, each with its
# unit and what it is compared with. Before each program: the machine's load average,
# since the figures of a loaded machine are lower and move from run to run.
# Usage: scripts/bench.sh [BUILD_DIR] (default build-bench)
set -euo pipefail
build=${1:-build-bench}
cores=$(nproc)
echo "Benchmarks on $cores cores. The figures are noisy when the machine is loaded: a load"
echo "average near or above $cores means other work shares the cores, and the figures are then"
echo "lower, and differ more between runs, than on an idle machine. Sizes: 1 KiB = 1024 bytes,"
echo "1 MiB = 1024 KiB."
for b in $(find "$build/bench" -type f -name "bench_*" -perm -u+x 2>/dev/null | sort); do
  [ -x "$b" ] || continue
  read -r load1 load5 load15 _ < /proc/loadavg
  echo
  echo "== $(basename "$b") (load average $load1 over 1 minute, $load5 over 5, $load15 over 15)"
  "$b"
done
