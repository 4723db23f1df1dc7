#!/usr/bin/env bash
# Throwaway PostgreSQL and Redis servers on loopback for the tests.
#
#   scripts/services.sh start DIR   start both under DIR, write DIR/env
#   scripts/services.sh stop DIR    stop both and remove DIR
#   scripts/services.sh run CMD...  start in a temporary DIR, run CMD with
#                                   the variables of DIR/env, stop, exit
#                                   with CMD's status
#
# DIR/env exports what the tests read:
#   VELMORA_TEST_PG_HOST, VELMORA_TEST_PG_PORT, VELMORA_TEST_PG_USER,
#   VELMORA_TEST_PG_PASS, VELMORA_TEST_PG_DB  (a superuser and a database)
#   VELMORA_TEST_REDIS_ADDR, VELMORA_TEST_REDIS_PASS
set -euo pipefail

PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 20000))
    if ! port_in_use "$p"; then echo "$p"; return 0; fi
  done
  echo "no free port" >&2; return 1
}

as_postgres() {
  if [ "$(id -un)" = "postgres" ]; then "$@";
  elif [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@";
  else "$@"; fi
}

start() {
  local dir=$1
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local pgport redisport pgpass redispass
  pgport=$(free_port); redisport=$(free_port)
  while [ "$redisport" = "$pgport" ]; do redisport=$(free_port); done
  pgpass="pg-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  redispass="rd-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"

  # PostgreSQL refuses to run as root: the cluster belongs to "postgres".
  mkdir -p "$dir/pg"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$dir" "$dir/pg"; chmod 755 "$dir"; fi
  printf '%s\n' "$pgpass" > "$dir/pg/pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$dir/pg/pwfile"; fi
  as_postgres "$PGBIN/initdb" -D "$dir/pg/data" -U velmora --pwfile="$dir/pg/pwfile" \
    --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$dir/pg/initdb.log" 2>&1 \
    || { cat "$dir/pg/initdb.log" >&2; return 1; }
  as_postgres "$PGBIN/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $pgport -k $dir/pg -c fsync=off -c full_page_writes=off -c synchronous_commit=off" \
    start >/dev/null || { cat "$dir/pg/server.log" >&2; return 1; }
  PGPASSWORD="$pgpass" "$PGBIN/psql" -h 127.0.0.1 -p "$pgport" -U velmora -d postgres -qAt \
    -c "CREATE DATABASE velmora_test" >/dev/null

  redis-server --port "$redisport" --bind 127.0.0.1 --requirepass "$redispass" \
    --save '' --appendonly no --daemonize yes --dir "$dir" \
    --pidfile "$dir/redis.pid" --logfile "$dir/redis.log"
  for _ in $(seq 1 100); do port_in_use "$redisport" && break; sleep 0.05; done

  cat > "$dir/env" <<ENV
export VELMORA_TEST_PG_HOST=127.0.0.1
export VELMORA_TEST_PG_PORT=$pgport
export VELMORA_TEST_PG_USER=velmora
export VELMORA_TEST_PG_PASS=$pgpass
export VELMORA_TEST_PG_DB=velmora_test
export VELMORA_TEST_REDIS_ADDR=127.0.0.1:$redisport
export VELMORA_TEST_REDIS_PASS=$redispass
export VELMORA_TEST_PGBIN=$PGBIN
ENV
  echo "services: PostgreSQL on 127.0.0.1:$pgport, Redis on 127.0.0.1:$redisport ($dir/env)"
}

stop() {
  local dir=$1
  [ -d "$dir" ] || return 0
  if [ -f "$dir/pg/data/postmaster.pid" ]; then
    as_postgres "$PGBIN/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ -f "$dir/redis.pid" ]; then
    kill "$(cat "$dir/redis.pid")" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  run)
    shift
    dir=$(mktemp -d /tmp/velmora-services.XXXXXX)
    trap 'stop "$dir"' EXIT
    start "$dir"
    # shellcheck disable=SC1091
    . "$dir/env"
    set +e
    "$@"
    status=$?
    set -e
    exit $status
    ;;
  *) echo "usage: $0 start DIR | stop DIR | run CMD..." >&2; exit 2 ;;
esac
