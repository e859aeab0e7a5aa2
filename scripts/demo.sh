#!/usr/bin/env bash
# The main job: runs each demo script of the subsystems that are built.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
ran=0
for d in "$top"/scripts/demo-*.sh; do
  [ -x "$d" ] || continue
  ran=1
  "$d" "$build"
done
[ "$ran" = 1 ] || echo "nothing to demonstrate yet"
