#!/usr/bin/env bash
# Runs every benchmark and comparison script against the build in BUILD
# (default: build).  The schema benchmarks need PostgreSQL, so the whole run
# goes through the throwaway servers of scripts/services.sh.
#
#   bench/run.sh [BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
cd "$root"

run_all() {
  echo "== boss hook call: fresh global per call, and against Node's vm"
  "$build/bench/hook_bench" --benchmark_min_time=1
  bash bench/hook_vs_node.sh "$build"
  echo "== boss hook latency: percentiles without and with prepared globals, two threads"
  bash bench/hook_latency.sh "$build"
  echo "== boss hook memory: resident set after 10,000 and 1,000,000 calls"
  "$build/bench/hook_bench" --rss

  echo "== start-up of model_selftest with a 57,000-word lexicon"
  bash bench/startup.sh "$build/modules/config/model/model_selftest"
  echo "== asynchronous logging, word filter load and matching"
  "$build/bench/startup_bench"
  "$build/bench/services_bench"

  echo "== configuration parsing: 1 and 10 MiB files in each format (target: 10 MiB under 1 s)"
  "$build/bench/config_bench"
  echo "== JSON input: 1 and 16 MiB contexts and objects, beside the plain reader (target: 16 MiB under 1 s)"
  "$build/bench/json_bench"

  echo "== schema: fresh migration and re-migration, against psql"
  "$build/bench/schema_bench"
  bash bench/schema_vs_psql.sh "$build"
  echo "== configuration set: 200,000 rows loaded against psql's copy, its memory against its CSV export, its rules"
  bash bench/config_load.sh "$build"
  echo "== configuration releases: a 10-row delta applied to a 100,000-row table, beside reading it whole"
  "$build/bench/release_bench"
  echo "== the tables API: pages of 100 rows of a 100,000-row config_boss, first and deep (target: median <= 20 ms)"
  bash bench/list_page.sh "$build"
}

if [ -z "${VELMORA_TEST_PG_PORT:-}" ]; then
  exec bash scripts/services.sh run bash "$0" "$build"
fi
run_all
