#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: does nothing when everything is already installed.
#
#   scripts/deps.sh              the project's packages
#   scripts/deps.sh PACKAGE...   those packages instead (scripts/deps-browser.sh)
set -euo pipefail

PACKAGES=(
  build-essential cmake make pkg-config g++ ccache clang-format
  libmozjs-102-dev
  libspdlog-dev libfmt-dev libboost-stacktrace-dev
  libtomlplusplus-dev libfyaml-dev nlohmann-json3-dev libpugixml-dev libutfcpp-dev
  libpq-dev libhiredis-dev libssl-dev libcpp-httplib-dev libcsv-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjs-codemirror
  postgresql-15 postgresql-client-15 redis-server
  tzdata procps
  libjemalloc2 libtcmalloc-minimal4
  bash-completion groff-base
  clang libclang-rt-14-dev
)

if [ $# -gt 0 ]; then PACKAGES=("$@"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
