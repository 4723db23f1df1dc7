#!/usr/bin/env bash
# The example built and run as a game server's project would be: velmora
# installed from BUILD into a scratch prefix, the example built against it
# twice (CMake package, then pkg-config), a boss with a hook seeded in a
# scratch database of the test PostgreSQL, and both programs asked for the
# boss's decision.  Also checks that no installed header includes the
# script engine's.
#
#   examples/game-server/run_test.sh BUILD   (with the variables of
#                                             scripts/services.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
: "${VELMORA_TEST_PG_HOST:?run under scripts/services.sh: the example needs PostgreSQL}"

scratch=$(mktemp -d /tmp/game-server-example.XXXXXX)
database=game_server_$$
psql_run() {
  PGPASSWORD=$VELMORA_TEST_PG_PASS "$VELMORA_TEST_PGBIN/psql" -X -q -v ON_ERROR_STOP=1 \
    -h "$VELMORA_TEST_PG_HOST" -p "$VELMORA_TEST_PG_PORT" -U "$VELMORA_TEST_PG_USER" "$@"
}
cleanup() {
  psql_run -d postgres -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
prefix=$scratch/prefix

echo "== install into a scratch prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
if grep -rlE '#[[:space:]]*include[[:space:]]*<(jsapi\.h|jsfriendapi\.h|js/|mozilla/)' \
    "$prefix/include"; then
  echo "installed headers above include the script engine's" >&2
  exit 1
fi

echo "== build the example with find_package(velmora)"
cmake -S "$here" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$scratch/configure.log"
cmake --build "$scratch/build" >"$scratch/build.log" || { cat "$scratch/build.log" >&2; exit 1; }

echo "== build the example with pkg-config"
# shellcheck disable=SC2046
c++ -O1 -o "$scratch/game_server_pc" "$here/main.cc" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --static --cflags --libs velmora)

echo "== seed a boss and run both"
psql_run -d postgres -c "CREATE DATABASE $database"
bash "$here/../../scripts/services.sh" pg-config "$scratch/config.toml" "$database"
"$prefix/bin/velmora" schema migrate -c "$scratch/config.toml" >"$scratch/migrate.log" 2>&1
# The hook takes the second skill in round two and later.
psql_run -d "$database" <<'SQL'
INSERT INTO config_boss ("createTime", "updateTime", id, mon_id, lv, map_id, script)
VALUES (now(), now(), 7, 1001, 30, 10, $js$
function hookAction(ctx) {
  if (ctx.round < 2) return false;
  useSkill(ctx.skills[1].skill_id);
  return true;
}
$js$);
SQL

export ZOVI_CONFIG_FILE=$scratch/config.toml VELMORA_WORDS_DIR=$prefix/share/velmora/words
cd "$scratch"
for program in build/game_server game_server_pc; do
  out=$("./$program" 7 2>&1) || { echo "$program failed:" >&2; echo "$out" >&2; exit 1; }
  if ! grep -qx 'boss 7: hook says true, skill 10002' <<<"$out"; then
    echo "$program did not report the hook's decision:" >&2; echo "$out" >&2; exit 1
  fi
  echo "$program: $(grep '^boss 7' <<<"$out")"
done
