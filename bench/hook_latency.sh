#!/usr/bin/env bash
# Latency of boss hook calls on one thread (50,000 calls without and with
# prepared globals: p50, p99, p99.9 and max in microseconds), the same
# percentiles of fixed arithmetic as long as a warm call's median (the
# machine's own tail: interrupts, the scheduler, other tenants), then the
# throughput of one thread and of two and their ratio.
#
#   bench/hook_latency.sh [build-dir] [calls]
set -euo pipefail
build=${1:-build}
calls=${2:-50000}
bin="$build/bench/hook_latency"
[ -x "$bin" ] || { echo "build hook_latency first: cmake --build $build --target hook_latency" >&2; exit 1; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin" latency "$calls" cold
"$bin" latency "$calls" warm
"$bin" floor "$calls" 4
"$bin" throughput 1
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
