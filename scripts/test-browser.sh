#!/usr/bin/env bash
# The hook workbench page end to end in a real browser: headless Chromium
# (Debian's), driven by playwright-core from npm, against `velmora hook
# serve` on loopback and the throwaway PostgreSQL.  Part of `make check`.
#
#   scripts/test-browser.sh [BUILD]
#   WORKBENCH_SCREENSHOT=docs/workbench.png scripts/test-browser.sh
#                                    also saves a picture of the page
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$root"

bash scripts/deps-browser.sh
e2e=tools/velmora/workbench/e2e
# Exactly the versions of the lock file; the browser is Debian's, so no
# download of another one.
(cd "$e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
cmake --build "$build" --target velmora -j "$(nproc)" >/dev/null
VELMORA_TOOL="$root/$build/tools/velmora/velmora" \
  bash scripts/services.sh run npm --prefix "$e2e" test
