#!/usr/bin/env bash
# Builds targets of a configured CMake build folder and prints nothing unless the build
# fails; then it prints the build's messages without the progress lines, and where the
# whole output is kept.
# Usage: scripts/build-quiet.sh BUILD_DIR JOBS [TARGET...] (no target: everything)
set -uo pipefail
build=$1 jobs=$2
shift 2
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
log="$build/build-output.txt"
# Run from make, the inner make would announce every folder it enters and leaves.
if env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL cmake --build "$build" -j "$jobs" "${targets[@]}" \
     >"$log" 2>&1; then
  exit 0
fi
grep -vE '^(\[ *[0-9]+%\] |g?make(\[[0-9]+\])?: (Entering|Leaving) directory|Scanning dependencies of target|Consolidate compiler generated dependencies)' \
  "$log" >&2
echo "The build failed; its whole output is in $log" >&2
exit 1
