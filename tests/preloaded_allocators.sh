#!/usr/bin/env bash
# The programs under the allocators game servers preload: the self-test
# passes, and a script that asks the engine for one buffer past the heap
# limit ends as the call's heap-limit error with the process alive (exit
# status 1), as under the C library's own allocator.  The buffer is refused
# before anything is spent, so no busy machine lets the time limit come
# first.  Backtracking matches whose stack passes the heap limit (a block
# the engine cannot survive being refused) end as call errors too, under
# every heap limit the hostile-script test tries, and memory after rounds
# of hostile scripts comes back to its baseline.
#
#   tests/preloaded_allocators.sh MODEL_SELFTEST VELMORA HOSTILE_SCRIPTS_TEST
set -uo pipefail
selftest=$1
velmora=$2
hostile=$3
library() { ldconfig -p | awk -v name="$1" '$1 == name { print $NF; exit }'; }
allocators=("$(library libjemalloc.so.2)" "$(library libtcmalloc_minimal.so.4)")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%s\n' "function hookAction(ctx) { return new ArrayBuffer(512 * 1024 * 1024).byteLength > 0; }" \
  > "$scratch/buffer.js"
printf '%s\n' "function hookAction(ctx) { /(a)+\$/.exec('a'.repeat(1.6e8)); return true; }" \
  > "$scratch/backtracking.js"

failed=0
fail() { echo "FAIL: $*"; failed=1; }
for lib in "${allocators[@]}"; do
  # Installed by scripts/deps.sh: a missing one is a failure, never a skip.
  [ -n "$lib" ] && [ -f "$lib" ] || { fail "an allocator is not installed (scripts/deps.sh)"; continue; }
  echo "== $(basename "$lib")"
  LD_PRELOAD=$lib "$selftest" > "$scratch/selftest.log" 2>&1
  status=$?
  [ $status -eq 0 ] || { fail "self-test exit status $status"; tail -20 "$scratch/selftest.log"; }
  LD_PRELOAD=$lib "$velmora" hook run "$scratch/buffer.js" > /dev/null 2> "$scratch/run.err"
  status=$?
  if [ $status -ne 1 ] || ! grep -q "heap limit of 256 MiB" "$scratch/run.err"; then
    fail "hostile script: exit status $status: $(head -c 500 "$scratch/run.err")"
  fi
  LD_PRELOAD=$lib "$velmora" hook run "$scratch/backtracking.js" > /dev/null 2> "$scratch/run.err"
  status=$?
  if [ $status -ne 1 ] || ! grep -q "execute boss hookAction" "$scratch/run.err"; then
    fail "backtracking script: exit status $status: $(head -c 500 "$scratch/run.err")"
  fi
  LD_PRELOAD=$lib "$hostile" \
    --gtest_filter='HostileScripts.Backtracking*:HostileScripts.MemoryReturnsToItsBaseline' \
    > "$scratch/hostile.log" 2>&1
  status=$?
  [ $status -eq 0 ] || { fail "hostile scripts: exit status $status"; tail -20 "$scratch/hostile.log"; }
done
exit $failed
