#!/usr/bin/env bash
# Everything `make test` runs, in order, against the build in BUILD:
#   1. every unit, integration and end-to-end test through CTest, with
#      throwaway PostgreSQL and Redis servers on loopback;
#   2. the sanitizer builds (scripts/test-sanitizers.sh), when present;
#   3. every fuzz target over its corpus (scripts/test-fuzz.sh), when present.
#
#   scripts/test.sh BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
jobs=$(nproc)
cd "$root"

bash scripts/services.sh run ctest --test-dir "$build" --output-on-failure -j "$jobs"

for step in scripts/test-sanitizers.sh scripts/test-fuzz.sh; do
  if [ -f "$step" ]; then
    echo "== $step"
    bash "$step"
  fi
done
