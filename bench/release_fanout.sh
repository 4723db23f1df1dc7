#!/usr/bin/env bash
# Release fan-out: FOLLOWERS follower processes (`velmora release follow`)
# on this machine follow a generated set of ROWS rows; prints, from each
# publish's commit to each follower's swap, p50/p99/max for
#   (a) a release that changes 10 rows of one table, and
#   (b) a release that changes every populated table,
# beside one follower's first full load, the time of `release publish` of
# the whole set, and the resident memory per follower beside the size of
# the set's CSV export.
#
#   bench/release_fanout.sh BUILD_DIR [FOLLOWERS] [ROWS]   (defaults 50, 200000)
#
# Needs the variables of scripts/services.sh (it starts its own servers
# through "scripts/services.sh run" when they are missing).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [FOLLOWERS] [ROWS]}
followers=${2:-50}
rows=${3:-200000}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VELMORA_TEST_PG_PORT:-}" ]; then
  exec "$here/../scripts/services.sh" run "$0" "$@"
fi

tool="$(cd "$build" && pwd)/tools/velmora/velmora"
psql="${VELMORA_TEST_PGBIN:-$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)}/psql"
export PGPASSWORD=$VELMORA_TEST_PG_PASS
conn=(-X -q -v ON_ERROR_STOP=1 -h "$VELMORA_TEST_PG_HOST" -p "$VELMORA_TEST_PG_PORT"
  -U "$VELMORA_TEST_PG_USER")
db="release_fanout_$$"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  "$psql" "${conn[@]}" -d "$VELMORA_TEST_PG_DB" -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" \
    > /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$psql" "${conn[@]}" -d "$VELMORA_TEST_PG_DB" -c "CREATE DATABASE $db" > /dev/null
printf "[database.default]\ntype = 'pgsql'\nhost = '%s'\nport = %s\nuser = '%s'\npass = '%s'\nname = '%s'\n" \
  "$VELMORA_TEST_PG_HOST" "$VELMORA_TEST_PG_PORT" "$VELMORA_TEST_PG_USER" "$VELMORA_TEST_PG_PASS" \
  "$db" > "$work/config.toml"
cd "$work"
"$tool" schema migrate > /dev/null 2>&1

# The set: one map, and the rows spread over three tables with lists and texts.
per=$((rows / 4))
stamps='"createTime", "updateTime"'
"$psql" "${conn[@]}" -d "$db" <<SQL
INSERT INTO config_map ($stamps, map_id, weather_type) VALUES (now(), now(), 10, '{0,2}');
INSERT INTO config_map_model ($stamps, map_id, model_name, cloths)
  SELECT now(), now(), 10, 'model ' || i, '[1,2,3]' FROM generate_series(1, 2 * $per) i;
INSERT INTO config_map_node ($stamps, map_id, boss_ids)
  SELECT now(), now(), 10, '[]' FROM generate_series(1, $per) i;
INSERT INTO config_gift_item ($stamps, item_id, item_min_count, item_max_count)
  SELECT now(), now(), i, 1, 2 FROM generate_series(1, $per) i;
SQL

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

start=$(date +%s%N)
"$tool" release publish -m "whole set" > /dev/null
echo "rows: $rows, followers: $followers"
echo "release publish of the whole set: $(ms_since "$start") ms"

"$tool" data export -o "$work" > /dev/null
csv_kib=$(cat "$work"/*.csv | wc -c | awk '{print int($1 / 1024)}')
rm -f "$work"/*.csv

start=$(date +%s%N)
"$tool" release follow --once > /dev/null
echo "one follower's first full load (process start to applied): $(ms_since "$start") ms"

for i in $(seq 1 "$followers"); do
  "$tool" release follow --server "$i" > "$work/f$i.out" 2> "$work/f$i.err" &
  pids+=("$!")
done

# Waits until every follower printed `n` lines.
wait_lines() {
  local n=$1 deadline=$(($(date +%s) + 600))
  for i in $(seq 1 "$followers"); do
    until [ "$(wc -l < "$work/f$i.out")" -ge "$n" ]; do
      if [ "$(date +%s)" -gt "$deadline" ]; then
        echo "follower $i never printed line $n: $(cat "$work/f$i.err")" >&2
        exit 1
      fi
      sleep 0.1
    done
  done
}

# p50/p99/max of the publish-to-applied times on line `n` of every follower.
report() {
  local n=$1 label=$2
  for i in $(seq 1 "$followers"); do sed -n "${n}p" "$work/f$i.out"; done |
    sed -E 's/.*"publish_to_applied_ms":([0-9.]+).*/\1/' | sort -n |
    awk -v label="$label" '{v[NR] = $1} END {
      p50 = v[int((NR - 1) * 0.50) + 1]; p99 = v[int((NR - 1) * 0.99) + 1];
      printf "%s: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", label, p50, p99, v[NR]}'
}

# CPU time (user + system) of every follower so far, in clock ticks.
cpu_ticks() {
  local sum=0
  for pid in "${pids[@]}"; do
    sum=$((sum + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$sum"
}
# Milliseconds of CPU per follower since `ticks`.
cpu_each() { echo $((($(cpu_ticks) - $1) * 1000 / $(getconf CLK_TCK) / followers)); }

wait_lines 1
"$psql" "${conn[@]}" -d "$db" -c \
  "UPDATE config_map_model SET model_name = model_name || '!' WHERE id <= 10"
ticks=$(cpu_ticks)
"$tool" release publish -m "10 rows" > /dev/null
wait_lines 2
report 2 "(a) 10 rows of one table, publish commit -> swap"
echo "(a) CPU per follower: $(cpu_each "$ticks") ms ($(cat "$work"/f*.out | grep -c '"tables_patched":1') of $followers applied it as a delta)"

"$psql" "${conn[@]}" -d "$db" <<SQL
UPDATE config_map SET remark = 'every table';
UPDATE config_map_model SET model_name = model_name || '+';
UPDATE config_map_node SET boss_ids = '[1]';
UPDATE config_gift_item SET item_id = item_id + 1000000;
SQL
ticks=$(cpu_ticks)
"$tool" release publish -m "every table" > /dev/null
wait_lines 3
report 3 "(b) every populated table, publish commit -> swap"
echo "(b) CPU per follower: $(cpu_each "$ticks") ms"

rss_kib=0
for pid in "${pids[@]}"; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  rss_kib=$((rss_kib + rss))
done
echo "resident memory per follower: $((rss_kib / followers)) KiB (CSV export of the set: $csv_kib KiB)"
