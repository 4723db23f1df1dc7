#!/usr/bin/env bash
# The sanitizer step of `make test`:
#   1. build-asan: every test under AddressSanitizer + UndefinedBehaviorSanitizer
#      (LeakSanitizer included), with throwaway PostgreSQL and Redis;
#   2. build-tsan: the tests that run our code on several threads, under
#      ThreadSanitizer.
# Any failing test or any sanitizer report, also one from a child process
# whose exit status a test does not look at, fails the step.
#
#   scripts/test-sanitizers.sh            both builds
#   scripts/test-sanitizers.sh asan|tsan  one of them
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
cd "$root"

# The ThreadSanitizer build runs the test binaries labelled `threads` in
# CMake (velmora_test ... LABELS threads): the hook runner, the logger's
# writer, the word filter changed while it matches, the ID generators, the
# caches with their sweeper and connection pool, the PostgreSQL pool, cron
# and the configuration watcher.  The target threads_tests builds them.

supp="$root/sanitizers"

configure() {  # DIR KIND
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE="$2" -DVELMORA_WERROR=ON >/dev/null
}

# Runs ctest with the services, then fails on any report the sanitizers wrote
# to DIR/sanitizer-reports (they write there instead of to stderr, so that a
# report is seen even where a test expects its child process to fail).
run_tests() {  # DIR CTEST-ARGS...
  local dir=$1; shift
  local reports="$root/$dir/sanitizer-reports"
  rm -rf "$reports"; mkdir -p "$reports"
  local status=0
  local log="log_path=$reports/report"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}$log" UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}$log" \
    TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}$log" \
    bash scripts/services.sh run ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" \
    || status=$?
  if compgen -G "$reports/report*" >/dev/null; then
    echo "sanitizer reports in $dir:" >&2
    for f in "$reports"/report*; do echo "--- $f" >&2; cat "$f" >&2; done
    status=1
  fi
  return $status
}

asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)"
  configure build-asan address,undefined || return 1
  cmake --build build-asan -j "$jobs" || return 1
  # No detect_stack_use_after_return: it moves locals off the thread's stack,
  # and the engine's inline recursion check (compiled into our proxy traps)
  # compares a local's address with the stack limit, so every trap would
  # fail with "too much recursion".
  export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1:suppressions=$supp/asan.supp"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
  run_tests build-asan
}

tsan() {
  echo "== ThreadSanitizer (build-tsan)"
  configure build-tsan thread || return 1
  cmake --build build-tsan --target threads_tests -j "$jobs" || return 1
  export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
  run_tests build-tsan -L threads
}

case "${1:-all}" in
  asan) asan ;;
  tsan) tsan ;;
  # Both run even when the first fails, so one CI run shows every failure.
  all) status=0; asan || status=1; tsan || status=1; exit $status ;;
  *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac
