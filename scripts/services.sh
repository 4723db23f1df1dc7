#!/usr/bin/env bash
# Throwaway PostgreSQL and Redis servers on loopback for the tests.
#
#   scripts/services.sh start DIR [pg|redis]
#                                   start both (or one) under DIR, write DIR/env
#   scripts/services.sh stop DIR    stop what runs there and remove DIR
#   scripts/services.sh halt DIR pg|redis
#                                   stop one server (PostgreSQL ending its
#                                   sessions, Redis killed), keeping its data
#                                   and port (for fault tests)
#   scripts/services.sh resume DIR pg|redis
#                                   start a halted server again on its port
#   scripts/services.sh pg-config FILE DATABASE
#                                   write a configuration for DATABASE on the
#                                   server of the VELMORA_TEST_PG_* variables
#   scripts/services.sh run CMD...  start in a temporary DIR, run CMD with
#                                   the variables of DIR/env, stop, exit
#                                   with CMD's status
#
# DIR/env exports what the tests read:
#   VELMORA_TEST_PG_HOST, VELMORA_TEST_PG_PORT, VELMORA_TEST_PG_USER,
#   VELMORA_TEST_PG_PASS, VELMORA_TEST_PG_DB  (a superuser and a database)
#   VELMORA_TEST_REDIS_ADDR, VELMORA_TEST_REDIS_PASS
# and, with PostgreSQL, DIR/config.toml holds a `database.default` section
# for that server, ready for `velmora schema plan --config-file`.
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

secret() { echo "$1-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"; }

# Starts the cluster in DIR/pg/data on PORT (once it exists).
pg_run() {  # DIR PORT
  as_postgres "$PGBIN/pg_ctl" -D "$1/pg/data" -l "$1/pg/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $2 -k $1/pg -c fsync=off -c full_page_writes=off -c synchronous_commit=off -c max_connections=500" \
    start >/dev/null || { cat "$1/pg/server.log" >&2; return 1; }
}

# Writes a configuration whose `database.default` section is DATABASE on
# that server; it holds the password, so only its owner may read it.
pg_config() {  # FILE HOST PORT USER PASS DATABASE
  (umask 077 && cat > "$1" <<TOML
[database.default]
type = "pgsql"
host = "$2"
port = "$3"
user = "$4"
pass = "$5"
name = "$6"
TOML
  )
}

pg_start() {  # DIR: a new cluster with a superuser and a database
  local dir=$1 port pass
  port=$(free_port); pass=$(secret pg)
  # PostgreSQL refuses to run as root: the cluster belongs to "postgres".
  mkdir -p "$dir/pg"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$dir" "$dir/pg"; chmod 755 "$dir"; fi
  printf '%s\n' "$pass" > "$dir/pg/pwfile"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$dir/pg/pwfile"; fi
  as_postgres "$PGBIN/initdb" -D "$dir/pg/data" -U velmora --pwfile="$dir/pg/pwfile" \
    --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$dir/pg/initdb.log" 2>&1 \
    || { cat "$dir/pg/initdb.log" >&2; return 1; }
  pg_run "$dir" "$port"
  PGPASSWORD="$pass" "$PGBIN/psql" -h 127.0.0.1 -p "$port" -U velmora -d postgres -qAt \
    -c "CREATE DATABASE velmora_test" >/dev/null
  cat >> "$dir/env" <<ENV
export VELMORA_TEST_PG_HOST=127.0.0.1
export VELMORA_TEST_PG_PORT=$port
export VELMORA_TEST_PG_USER=velmora
export VELMORA_TEST_PG_PASS=$pass
export VELMORA_TEST_PG_DB=velmora_test
export VELMORA_TEST_PGBIN=$PGBIN
ENV
  # A ready configuration for the tools (velmora schema plan -c DIR/config.toml).
  pg_config "$dir/config.toml" 127.0.0.1 "$port" velmora "$pass" velmora_test
  echo "services: PostgreSQL on 127.0.0.1:$port ($dir/env, $dir/config.toml)"
}

# Starts a password-protected Redis on PORT and waits until it listens.
redis_run() {  # DIR PORT PASS
  redis-server --port "$2" --bind 127.0.0.1 --requirepass "$3" \
    --save '' --appendonly no --daemonize yes --dir "$1" \
    --pidfile "$1/redis.pid" --logfile "$1/redis.log"
  for _ in $(seq 1 100); do port_in_use "$2" && return 0; sleep 0.05; done
  echo "redis-server did not start on port $2" >&2; return 1
}

redis_start() {  # DIR
  local dir=$1 port pass
  port=$(free_port); pass=$(secret rd)
  redis_run "$dir" "$port" "$pass"
  cat >> "$dir/env" <<ENV
export VELMORA_TEST_REDIS_ADDR=127.0.0.1:$port
export VELMORA_TEST_REDIS_PASS=$pass
ENV
  echo "services: Redis on 127.0.0.1:$port ($dir/env)"
}

start() {  # DIR [pg|redis]
  local dir=$1 which=${2:-both}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  : > "$dir/env"
  case "$which" in
    both) pg_start "$dir" && redis_start "$dir" ;;
    pg) pg_start "$dir" ;;
    redis) redis_start "$dir" ;;
    *) echo "start: pg or redis, not $which" >&2; return 2 ;;
  esac
}

# Stops one server under a running test and waits until it is gone:
# PostgreSQL ends its sessions ("fast"), Redis is killed as a lost host
# would be.  Its data directory and port stay for `resume`.
halt() {  # DIR pg|redis
  local dir=$1
  case "$2" in
    pg) as_postgres "$PGBIN/pg_ctl" -D "$dir/pg/data" -m fast -w stop >/dev/null ;;
    redis)
      local pid
      pid=$(cat "$dir/redis.pid")
      kill -KILL "$pid"
      for _ in $(seq 1 250); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
      rm -f "$dir/redis.pid" ;;
    *) echo "halt: pg or redis, not $2" >&2; return 2 ;;
  esac
}

resume() {  # DIR pg|redis
  local dir=$1
  # shellcheck disable=SC1091
  . "$dir/env"
  case "$2" in
    pg) pg_run "$dir" "$VELMORA_TEST_PG_PORT" ;;
    redis) redis_run "$dir" "${VELMORA_TEST_REDIS_ADDR##*:}" "$VELMORA_TEST_REDIS_PASS" ;;
    *) echo "resume: pg or redis, not $2" >&2; return 2 ;;
  esac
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
  start) start "$2" "${3:-both}" ;;
  stop) stop "$2" ;;
  halt) halt "$2" "$3" ;;
  resume) resume "$2" "$3" ;;
  pg-config)
    pg_config "$2" "$VELMORA_TEST_PG_HOST" "$VELMORA_TEST_PG_PORT" "$VELMORA_TEST_PG_USER" \
      "$VELMORA_TEST_PG_PASS" "$3" ;;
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
  *) echo "usage: $0 start DIR [pg|redis] | stop DIR | halt|resume DIR pg|redis | pg-config FILE DATABASE | run CMD..." >&2; exit 2 ;;
esac
