#!/usr/bin/env bash
# The configuration set at size: 200,000 generated rows over the 25 tables
# (lists in jsonb and int[], texts, glow filters, one row in fifty
# soft-deleted, a hook script on one boss in five hundred), loaded by
# ConfigSet beside psql copying the same live rows to /dev/null, in the
# same run against the same server.  Prints:
#   - load time against psql's COPY ... TO STDOUT, and the ratio (target <= 1.3)
#   - heap and resident size of the set against its CSV export (target <= 2)
#   - the time of every declared rule over the set (target < 500 ms), and
#     of the whole `velmora data check` command
#
#   bench/config_load.sh BUILD_DIR [ROUNDS]   (default 3 rounds, best kept)
#
# Needs the variables of scripts/services.sh (it starts its own servers
# through "scripts/services.sh run" when they are missing).
set -euo pipefail

build=$(realpath "${1:?usage: $0 BUILD_DIR [ROUNDS]}")
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VELMORA_TEST_PG_PORT:-}" ]; then
  exec bash "$here/../scripts/services.sh" run bash "$0" "$@"
fi

velmora="$build/tools/velmora/velmora"
psql="${VELMORA_TEST_PGBIN:-$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)}/psql"
export PGPASSWORD=$VELMORA_TEST_PG_PASS
conn=(-X -q -v ON_ERROR_STOP=1 -h "$VELMORA_TEST_PG_HOST" -p "$VELMORA_TEST_PG_PORT" -U "$VELMORA_TEST_PG_USER")
db="config_load_$$"
work=$(mktemp -d)
cleanup() {
  "$psql" "${conn[@]}" -d "$VELMORA_TEST_PG_DB" -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$psql" "${conn[@]}" -d "$VELMORA_TEST_PG_DB" -c "CREATE DATABASE $db"
bash "$here/../scripts/services.sh" pg-config "$work/config.toml" "$db"
"$velmora" schema migrate -c "$work/config.toml" >/dev/null 2>&1

# Rows per table, 200,000 in all, in the proportions of a live game.
counts="config_gift_cdk=40000 config_task=20000 config_map_pit=20000 config_map_node=15000
  config_boss=15000 config_map_model=17471 config_boss_melee=10000 config_gift_item=10000
  config_gift_pet=8000 config_shiny=8000 config_shop=8000 config_map=5500 config_talk=5000
  config_boss_effect=4000 config_egg=3000 config_fusion_pet=3000 config_fusion_material=3000
  config_sign_in=12 config_tower_1=1000 config_tower_110=1000 config_tower_500=1000
  config_tower_600=1000 config_fight_rule=17 server_list=500 server_show=500"
values=""
for entry in $counts; do values+="${values:+,}('${entry%=*}',${entry#*=})"; done

# Each column's value for row i follows its type: bigint columns take i
# (unique keys stay unique), integer columns a small id (references find
# their rows among the first thousand maps and items), lists 1 to 5
# elements, texts the row and their column's name, within the column's
# length (cloths is a list kept as text).  Columns with declared ranges
# and allowed values get values inside them; the references that remain
# broken point at soft-deleted rows, as in a live set.  Sign-in stages and
# fight rules are as few as their unique keys allow.
"$psql" "${conn[@]}" -d "$db" >/dev/null <<SQL
DO \$do\$
DECLARE
  t record;
  c record;
  cols text;
  exprs text;
  e text;
  list_int text := 'coalesce((SELECT array_agg(((i * 7 + k) %% 997) + 1) FROM generate_series(1, 1 + i %% 5) k), ''{}'')';
  list_json text := 'coalesce((SELECT jsonb_agg(((i * 13 + k) %% 997) + 1) FROM generate_series(1, 1 + i %% 5) k), ''[]'')';
  glow text := 'jsonb_build_object(''color'', i %% 16777216, ''alpha'', 0.75, ''blurX'', 4, ''blurY'', 4, '
               '''strength'', 2, ''quality'', 1, ''level'', i %% 5, ''matrix'', '
               '''[1,0,0,0,0, 0,1,0,0,0, 0,0,1,0,0, 0,0,0,1,0]''::jsonb)';
BEGIN
  FOR t IN SELECT * FROM (VALUES $values) AS v(name, n) LOOP
    cols := ''; exprs := '';
    FOR c IN SELECT column_name, udt_name, character_maximum_length AS len
               FROM information_schema.columns
              WHERE table_schema = 'public' AND table_name = t.name AND column_name <> 'id'
              ORDER BY ordinal_position LOOP
      e := CASE
        WHEN c.column_name = 'deleted_at' THEN 'CASE WHEN i % 50 = 0 THEN now() END'
        WHEN c.column_name IN ('createTime', 'updateTime') THEN 'now() - (i % 1000) * interval ''1 minute'''
        WHEN c.column_name = 'script' THEN
          'CASE WHEN i % 500 = 0 THEN ''function hookAction(ctx) { if (ctx.round > 1) useSkill(ctx.skills[0].skill_id); return true; }'' ELSE '''' END'
        WHEN c.column_name IN ('start_time', 'end_time') THEN '''10:00:00'''
        WHEN c.column_name = 'cloths' THEN format(list_json) || '::text'
        WHEN c.column_name LIKE 'is\_%' OR c.column_name IN ('type', 'model_type') THEN 'i % 2'
        WHEN c.column_name = 'direction' THEN 'i % 8'
        WHEN c.column_name = 'probability' THEN 'i % 101'
        WHEN c.column_name = 'rule_idx' THEN '299 + i'
        WHEN c.column_name = 'sign_type' THEN '1 + i % 2'
        WHEN c.column_name = 'stage_days' THEN '(ARRAY[0, 1, 3, 7, 14, 30])[1 + ((i - 1) / 2) % 6]'
        WHEN c.column_name = 'weather_type' THEN 'ARRAY[i % 3]'
        WHEN c.udt_name = 'int8' AND c.column_name LIKE '%\_ids' THEN '(i % 997) + 1'
        WHEN t.name = 'config_shiny' AND c.column_name = 'color' THEN format(glow)
        WHEN c.udt_name = 'timestamptz' THEN 'now() + (i % 365) * interval ''1 day'''
        WHEN c.udt_name = 'int2' THEN 'i % 2'
        WHEN c.udt_name = 'int4' THEN '(i % 997) + 1'
        WHEN c.udt_name = 'int8' THEN 'i'
        WHEN c.udt_name = 'numeric' THEN '((i % 300) / 100.0 + 0.5)::numeric(6,2)'
        WHEN c.udt_name = '_int4' THEN format(list_int)
        WHEN c.udt_name = 'jsonb' THEN format(list_json)
        WHEN c.udt_name IN ('text', 'varchar') THEN
          format('left(i || '' '' || %L, %s)', c.column_name || ' 配置', coalesce(c.len, 64))
      END;
      IF e IS NULL THEN
        RAISE EXCEPTION 'no generator for %.% (%)', t.name, c.column_name, c.udt_name;
      END IF;
      cols := cols || CASE WHEN cols = '' THEN '' ELSE ', ' END || quote_ident(c.column_name);
      exprs := exprs || CASE WHEN exprs = '' THEN '' ELSE ', ' END || e;
    END LOOP;
    EXECUTE format('INSERT INTO %I (%s) SELECT %s FROM generate_series(1, %s) i', t.name, cols, exprs, t.n);
  END LOOP;
END
\$do\$;
VACUUM ANALYZE;
SQL

# psql: the same live rows in id order, one session, text to /dev/null.
copy_sql=""
for entry in $counts; do
  copy_sql+="COPY (SELECT * FROM ${entry%=*} WHERE deleted_at IS NULL ORDER BY id) TO STDOUT;"$'\n'
done
psql_ms=""
for _ in $(seq 1 "$rounds"); do
  start=$(date +%s%N)
  "$psql" "${conn[@]}" -d "$db" -c "$copy_sql" >/dev/null
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -z "$psql_ms" ] || [ "$ms" -lt "$psql_ms" ]; then psql_ms=$ms; fi
done

mkdir "$work/csv"
"$velmora" data export -c "$work/config.toml" --format csv -o "$work/csv" >/dev/null
csv_bytes=$(cat "$work"/csv/*.csv | wc -c)

set_json=$(PGHOST=$VELMORA_TEST_PG_HOST PGPORT=$VELMORA_TEST_PG_PORT PGUSER=$VELMORA_TEST_PG_USER \
  "$build/bench/config_load" "$db" "$rounds" | tail -n 1)  # after the database log's slow-query lines

start=$(date +%s%N)
"$velmora" data check -c "$work/config.toml" >"$work/check.txt" || true
check_command_ms=$(( ($(date +%s%N) - start) / 1000000 ))

python3 - "$set_json" "$psql_ms" "$csv_bytes" "$check_command_ms" "$rounds" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
psql_ms, csv_bytes, command_ms, rounds = (int(a) for a in sys.argv[2:])
mb = lambda b: b / 1e6
print(f"rows loaded: {s['rows']} (live rows of 200000), best of {rounds}")
print(f"ConfigSet load: {s['load_ms']:.0f} ms   psql COPY to /dev/null: {psql_ms} ms   "
      f"ratio {s['load_ms'] / psql_ms:.2f} (target <= 1.3)")
print(f"set in memory: heap {mb(s['heap_bytes']):.1f} MB, resident {mb(s['rss_bytes']):.1f} MB   "
      f"CSV export: {mb(csv_bytes):.1f} MB   ratio {s['heap_bytes'] / csv_bytes:.2f} heap, "
      f"{s['rss_bytes'] / csv_bytes:.2f} resident (target <= 2)")
print(f"rules over the set: {s['check_ms']:.0f} ms (target < 500), {s['violations']} violations; "
      f"whole 'velmora data check' command (connect, load, check, print): {command_ms} ms")
PY
