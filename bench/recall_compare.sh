#!/bin/sh
# Recall of the SQLite store's and the PostgreSQL store's candidate
# searches on the same rows, against the exhaustive comparison, per bit
# error rate (bench/recall_compare.cpp), on a PostgreSQL server of its own
# started as bench/bench_postgres.sh starts one.
#
#   bench/recall_compare.sh [BUILD_DIR] [ROWS] [RECORDINGS] [QUERIES]
#
# Defaults: build, 100000 rows, 3000 recordings with a copy at each of six
# rates, 1000 of them searched for.
set -eu

build=${1:-build}
rows=${2:-100000}
recordings=${3:-3000}
queries=${4:-1000}
prog=$build/bench/recall_compare
[ -x "$prog" ] || { echo "missing $prog: build it first (ninja -C $build recall_compare)" >&2; exit 2; }
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] && [ -x "$bin/pg_ctl" ] || { echo "PostgreSQL's server is not installed (Debian's postgresql)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/fpbatch-recall.XXXXXX")
as=""
if [ "$(id -u)" = 0 ]; then
    id postgres >/dev/null 2>&1 || { echo "running as root, and there is no user 'postgres' to run the server as" >&2; exit 2; }
    chown postgres: "$work"
    as="runuser -u postgres --"
fi
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
stop() {
    $as "$bin/pg_ctl" -D "$work/data" -w -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap stop EXIT INT TERM

$as "$bin/initdb" -D "$work/data" -U admin --auth=trust -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log" >&2; exit 1; }
$as "$bin/pg_ctl" -D "$work/data" -w -t 60 -l "$work/server.log" \
    -o "-k $work -p $port -c listen_addresses=127.0.0.1 -c fsync=off -c shared_buffers=1GB" start >/dev/null ||
    { cat "$work/server.log" >&2; exit 1; }
"$bin/psql" -X -q -h "$work" -p "$port" -U admin -d postgres -c "CREATE DATABASE recall" >/dev/null
mkdir "$work/sqlite"
"$prog" "$work/sqlite/library.fps" "postgresql://admin@127.0.0.1:$port/recall" "$rows" "$recordings" "$queries"
