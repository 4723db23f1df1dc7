#!/usr/bin/env bash
# What `make check` (and so CI) runs: everything of `make test`, then
#   - every fuzz target over its kept corpus (scripts/test-fuzz.sh);
#   - the hook workbench page in headless Chromium (scripts/test-browser.sh);
#   - the sanitizer builds (scripts/test-sanitizers.sh): every test under
#     AddressSanitizer + UndefinedBehaviorSanitizer, the threaded ones under
#     ThreadSanitizer.
# Each step runs even when an earlier one fails; the script fails if any did.
#
#   scripts/check.sh BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$root"

status=0
bash scripts/test.sh "$build" || status=1

echo "== fuzz targets over their corpus"
bash scripts/test-fuzz.sh || status=1

echo "== the workbench page in a browser"
bash scripts/test-browser.sh "$build" || status=1

bash scripts/test-sanitizers.sh || status=1
exit $status
