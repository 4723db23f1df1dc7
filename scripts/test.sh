#!/usr/bin/env bash
# Everything `make test` runs, in order, against the build in BUILD:
#   1. every unit, integration and end-to-end test through CTest, with
#      throwaway PostgreSQL and Redis servers on loopback;
#   2. every fuzz target over its kept corpus (scripts/test-fuzz.sh);
#   3. the sanitizer builds (scripts/test-sanitizers.sh): every test under
#      AddressSanitizer + UndefinedBehaviorSanitizer, the threaded ones under
#      ThreadSanitizer.
# Each step runs even when an earlier one fails, so one run shows every
# failure; the script fails if any step did.
#
#   scripts/test.sh BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
jobs=$(nproc)
cd "$root"

status=0
bash scripts/services.sh run ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1

echo "== fuzz targets over their corpus"
bash scripts/test-fuzz.sh || status=1

bash scripts/test-sanitizers.sh || status=1
exit $status
