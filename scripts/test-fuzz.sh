#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cc) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in their own build tree, then runs each
# target once over every file of its corpus (fuzz/corpus/<name>/: seeds and
# kept reproducers).  No new inputs are generated, so this takes seconds
# once built; scripts/fuzz.sh does the long runs.
#
#   scripts/test-fuzz.sh [BUILD_DIR]      (default: build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
jobs=$(nproc)

# Everything in this tree is instrumented (cmake/sanitizers.cmake), so the
# libraries under test report their own faults; UBSan aborts at the first
# report so libFuzzer keeps the input.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=address,undefined >/dev/null
cmake --build "$build" --target fuzz_targets -j "$jobs"

failed=0
for source in "$root"/fuzz/*_fuzz.cc; do
  target=$(basename "$source" .cc)
  corpus="$root/fuzz/corpus/${target%_fuzz}"
  inputs=("$corpus"/*)
  [ -e "${inputs[0]}" ] || { echo "$target: no corpus in $corpus" >&2; failed=1; continue; }
  if "$build/fuzz/$target" -runs=1 "${inputs[@]}" >"$build/fuzz/$target.log" 2>&1; then
    echo "$target: ${#inputs[@]} inputs, ok"
  else
    echo "$target: FAILED (see $build/fuzz/$target.log)" >&2
    tail -n 30 "$build/fuzz/$target.log" >&2
    failed=1
  fi
done
exit $failed
