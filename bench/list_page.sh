#!/usr/bin/env bash
# The list page of the tables API at size: config_boss filled with 100,000
# rows (texts, lists, a script on one boss in five hundred), `velmora
# serve` answering GET /api/tables/config_boss/rows?limit=100 for the
# first page and pages deep in the table (keyset paging, after=ID), by id
# and by another column, beside the same keyset query on its own through
# pgbench, in the same run against the same server.  Prints the median,
# 90th percentile and fastest answer of each; the target is a median of at
# most 20 ms, deep pages as fast as the first.
#
#   bench/list_page.sh BUILD_DIR [REQUESTS]   (default 300 per page)
#
# Needs the variables of scripts/services.sh (it starts its own servers
# through "scripts/services.sh run" when they are missing).
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR [REQUESTS]}")
requests=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VELMORA_TEST_PG_PORT:-}" ]; then
  exec bash "$here/../scripts/services.sh" run bash "$0" "$@"
fi

velmora="$build/tools/velmora/velmora"
pgbin="${VELMORA_TEST_PGBIN:-$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)}"
export PGPASSWORD=$VELMORA_TEST_PG_PASS
conn=(-h "$VELMORA_TEST_PG_HOST" -p "$VELMORA_TEST_PG_PORT" -U "$VELMORA_TEST_PG_USER")
db="list_page_$$"
work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  "$pgbin/psql" -X -q "${conn[@]}" -d "$VELMORA_TEST_PG_DB" \
    -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$pgbin/psql" -X -q -v ON_ERROR_STOP=1 "${conn[@]}" -d "$VELMORA_TEST_PG_DB" -c "CREATE DATABASE $db"
bash "$here/../scripts/services.sh" pg-config "$work/config.toml" "$db"
"$velmora" schema migrate -c "$work/config.toml" >/dev/null 2>&1

rows=100000
"$pgbin/psql" -X -q -v ON_ERROR_STOP=1 "${conn[@]}" -d "$db" <<SQL
INSERT INTO config_map ("createTime", "updateTime", map_id, remark)
  SELECT now(), now(), m, 'map ' || m FROM generate_series(1, 100) AS m;
INSERT INTO config_boss ("createTime", "updateTime", lv, mon_id, map_id, remark, s_kill, script)
  SELECT now(), now(), 1 + i % 100, 300 + i % 5000, 1 + i % 100,
         'boss ' || i || ' of the ' || (i % 100) || 'th map',
         jsonb_build_array(i % 997, (i * 7) % 997, (i * 13) % 997),
         CASE WHEN i % 500 = 0 THEN 'function hookAction(ctx) { return ctx; }' ELSE '' END
    FROM generate_series(1, $rows) AS i;
ANALYZE;
SQL

"$velmora" serve --port 0 -c "$work/config.toml" >"$work/url" 2>"$work/serve.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(head -n1 "$work/url")
port=${url##*:}; port=${port%/}

list=/api/tables/config_boss/rows
remark_half=$(( rows / 2 ))
echo "== config_boss: $rows rows; pages of 100 through velmora serve (HTTP, JSON)"
"$build/bench/list_page" 127.0.0.1 "$port" "$requests" \
  "$list?limit=100" \
  "$list?limit=100&after=$(( rows / 2 ))" \
  "$list?limit=100&after=$(( rows - 150 ))" \
  "$list?limit=100&sort=remark" \
  "$list?limit=100&sort=remark&after=$remark_half" \
  "$list?limit=100&sort=lv&desc=1&after=$(( rows - 150 ))"

# The peer: the keyset queries alone, as the server sends them, timed by
# pgbench on one connection.
echo "== the same keyset queries alone (pgbench, $requests each)"
select_cols=$("$pgbin/psql" -X -qAt "${conn[@]}" -d "$db" -c \
  "SELECT string_agg('velmora_row.' || quote_ident(column_name), ',' ORDER BY ordinal_position)
     FROM information_schema.columns WHERE table_name = 'config_boss'")
from="FROM config_boss AS velmora_row WHERE deleted_at IS NULL"
peer() {
  echo "$2" >"$work/query.sql"
  local latency
  latency=$("$pgbin/pgbench" -n -M prepared -t "$requests" -f "$work/query.sql" "${conn[@]}" "$db" 2>/dev/null |
    sed -n 's/^latency average = \(.*\)$/\1/p')
  printf '%-40s latency average %s\n' "$1" "$latency"
}
peer "first page by id" "SELECT $select_cols $from ORDER BY velmora_row.id LIMIT 101;"
peer "page after $(( rows - 150 )) by id" \
  "SELECT $select_cols $from AND velmora_row.id > $(( rows - 150 )) ORDER BY velmora_row.id LIMIT 101;"
peer "page after $remark_half by remark" \
  "SELECT $select_cols $from AND (velmora_row.remark, velmora_row.id) > ((SELECT remark FROM config_boss WHERE id = $remark_half), $remark_half::bigint) ORDER BY velmora_row.remark, velmora_row.id LIMIT 101;"
