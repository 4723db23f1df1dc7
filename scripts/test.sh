#!/usr/bin/env bash
# Everything `make test` runs, in order, against the build in BUILD:
#   1. every unit, integration and end-to-end test through CTest, with
#      throwaway PostgreSQL and Redis servers on loopback;
#   2. every fuzz target over its kept corpus (scripts/test-fuzz.sh).
# The sanitizer builds run separately (`make sanitize`) until their time in
# CI has been measured from a clean clone.
#
#   scripts/test.sh BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
jobs=$(nproc)
cd "$root"

bash scripts/services.sh run ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== fuzz targets over their corpus"
bash scripts/test-fuzz.sh
