#!/usr/bin/env bash
# What `make test` runs against the build in BUILD, in order:
#   1. the house rules: formatting (scripts/check-format.sh) and the include
#      layering (scripts/check-layers.sh);
#   2. every unit, integration and end-to-end test through CTest, with
#      throwaway PostgreSQL and Redis servers on loopback.
# Each step runs even when an earlier one fails, so one run shows every
# failure; the script fails if any step did.  `make check` (scripts/check.sh)
# adds the fuzz corpus replay and the sanitizer builds.
#
#   scripts/test.sh BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
jobs=$(nproc)
cd "$root"

status=0
echo "== house rules"
bash scripts/check-format.sh || status=1
if [ -f scripts/check-layers.sh ]; then bash scripts/check-layers.sh || status=1; fi

echo "== tests (CTest, with throwaway PostgreSQL and Redis)"
bash scripts/services.sh run ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1
exit $status
