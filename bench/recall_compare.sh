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

. "$(dirname "$0")/pg_server.sh"
start_pg_server fpbatch-recall "-c fsync=off -c shared_buffers=1GB"
"$bin/psql" -X -q -h "$work" -p "$port" -U admin -d postgres -c "CREATE DATABASE recall" >/dev/null
mkdir "$work/sqlite"
"$prog" "$work/sqlite/library.fps" "postgresql://admin@127.0.0.1:$port/recall" "$rows" "$recordings" "$queries"
