#!/usr/bin/env bash
# Runs every fuzz target for a set time, two at a time, niced.  Builds them
# and replays the kept corpus first (scripts/test-fuzz.sh).  New interesting
# inputs go to BUILD_DIR/corpus/<name>/ (not kept in the repository);
# crashes, failed properties and inputs that take over 10 s (hangs) are
# written to BUILD_DIR/artifacts/<name>/ and the run goes on.  A summary of
# executions and findings per target ends it.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   (default: 600 seconds, all targets)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-fuzz}
seconds=${1:-600}
shift || true
parallel=2

bash "$root/scripts/test-fuzz.sh" "$build" || echo "some kept inputs fail; fuzzing anyway" >&2

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*_fuzz.cc; do targets+=("$(basename "$source" _fuzz.cc)"); done
fi

run_one() {
  local name=$1
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  nice -n 10 "$build/fuzz/${name}_fuzz" -fork=1 -ignore_crashes=1 -ignore_ooms=1 \
    -ignore_timeouts=1 -timeout=10 -max_total_time="$seconds" -artifact_prefix="$build/artifacts/$name/" \
    "$build/corpus/$name" "$root/fuzz/corpus/$name" >"$build/artifacts/$name.log" 2>&1 || true
}

for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzzing $name for $seconds s"
  run_one "$name" &
done
wait

echo
printf '%-14s %12s %8s\n' target executions findings
for name in "${targets[@]}"; do
  execs=$(grep -oE '^#[0-9]+' "$build/artifacts/$name.log" | tail -n 1 | tr -d '#')
  findings=$(find "$build/artifacts/$name" -type f | wc -l)
  printf '%-14s %12s %8s\n' "$name" "${execs:-?}" "$findings"
done
echo "findings: $build/artifacts/<target>/; logs: $build/artifacts/<target>.log"
