#!/usr/bin/env bash
# Compares a fresh migration of the configuration tables with psql applying
# the same statements, in the same run against the same server.
#
#   bench/schema_vs_psql.sh BUILD_DIR [ROUNDS]
#
# Needs the variables of scripts/services.sh (it starts its own servers
# through "scripts/services.sh run" when they are missing).  Prints the
# median time of each side and the ratio schema/psql.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [ROUNDS]}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VELMORA_TEST_PG_PORT:-}" ]; then
  exec "$here/../scripts/services.sh" run "$0" "$@"
fi

bench="$build/bench/schema_bench"
psql="${VELMORA_TEST_PGBIN:-$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)}/psql"
export PGPASSWORD=$VELMORA_TEST_PG_PASS
conn=(-X -q -h "$VELMORA_TEST_PG_HOST" -p "$VELMORA_TEST_PG_PORT" -U "$VELMORA_TEST_PG_USER")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --print-fresh-statements > "$work/fresh.sql"
echo "statements: $(wc -l < "$work/fresh.sql")"

psql_ms=()
for i in $(seq 1 "$rounds"); do
  db="psql_bench_${i}_$$"
  "$psql" "${conn[@]}" -d "$VELMORA_TEST_PG_DB" -c "CREATE DATABASE $db" > /dev/null
  start=$(date +%s%N)
  "$psql" "${conn[@]}" -d "$db" -v ON_ERROR_STOP=1 -f "$work/fresh.sql" > /dev/null
  end=$(date +%s%N)
  psql_ms+=("$(( (end - start) / 1000 ))")
  "$psql" "${conn[@]}" -d "$VELMORA_TEST_PG_DB" -c "DROP DATABASE $db WITH (FORCE)" > /dev/null
done

"$bench" --benchmark_filter=BM_MigrateFreshDatabase --benchmark_repetitions="$rounds" \
  --benchmark_out="$work/schema.json" --benchmark_out_format=json > /dev/null

python3 - "$work/schema.json" "${psql_ms[@]}" <<'PY'
import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
schema_ms = statistics.median(b["real_time"] for b in runs)
psql_ms = statistics.median(int(us) / 1000 for us in sys.argv[2:])
print(f"schema fresh migration: {schema_ms:.1f} ms (median of {len(runs)}, "
      f"{int(runs[0]['statements'])} statements, {int(runs[0]['round_trips'])} round trips)")
print(f"psql, same statements:  {psql_ms:.1f} ms (median of {len(sys.argv) - 2})")
print(f"ratio schema/psql: {schema_ms / psql_ms:.2f}")
PY
