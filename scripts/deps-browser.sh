#!/usr/bin/env bash
# Installs what the browser tests of the hook workbench need: Debian's
# Chromium and, where the machine has no Node.js, Debian's nodejs and npm.
# The tests' own npm packages are pinned in
# tools/velmora/workbench/e2e/package-lock.json (scripts/test-browser.sh
# installs them).  Idempotent.
set -euo pipefail
packages=(chromium)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
bash "$(dirname "$0")/deps.sh" "${packages[@]}"
