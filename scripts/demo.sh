#!/usr/bin/env bash
# The main job: brings what the demo runs up to date in the build folder (configuring it
# when it is new; the build's messages appear only when it fails), runs the demo of every
# subsystem, whatever fails, then prints one summary line per subsystem ("ok", or
# "failed:" and the reason) and exits 1 when any failed.
# Usage: [JOBS=N] scripts/demo.sh [BUILD_DIR], a relative BUILD_DIR taken against the
# checkout; works from any working directory. It installs no packages (make demo does).
set -uo pipefail
source "$(dirname "$0")/demo-lib.sh"

build=$(demo_build_dir "${1:-}")
if [ ! -f "$build/CMakeCache.txt" ] &&
   ! cmake -S "$demo_top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; then
  echo "demo: cannot configure the build folder $build" >&2
  exit 1
fi
"$demo_top/scripts/build-quiet.sh" "$build" "${JOBS:-$(nproc)}" zuv_demo || exit 1
# Script and subsystem, in the order they build on each other.
demos=(
  "demo-dk.sh:DomainKeys daemons"
  "demo-milter.sh:milter bridge"
  "demo-framework.sh:daemon framework"
  "demo-tui.sh:widget toolkit"
  "demo-setup.sh:setup wizard"
)

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
summary=()
failed=0
for entry in "${demos[@]}"; do
  script=${entry%%:*} name=${entry#*:}
  echo
  echo "######## $name (scripts/$script)"
  # Standard error is shown as it comes and kept, for the reason in the summary.
  { "$demo_top/scripts/$script" "$build" 2>&1 1>&3 3>&- | tee "$errors" >&2; } 3>&1
  status=${PIPESTATUS[0]}
  if [ "$status" = 0 ]; then
    summary+=("$(printf '%-20s ok' "$name")")
  else
    failed=1
    reason=$(grep -v '^[[:space:]]*$' "$errors" | tail -n 1)
    summary+=("$(printf '%-20s failed: %s' "$name" "${reason:-exit status $status}")")
  fi
done

echo
echo "######## Summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
