#!/usr/bin/env bash
# What dupes holds in the client against a store on a PostgreSQL server,
# and what store check and store stats take, at a few sizes:
#   bench/pg_dupes_cost.sh BUILD FILES...
# For each size: a new database, FILES synthetic prints imported
# (library_prints), then store check, store stats and dupes, each with its
# wall time and the client's peak resident memory (GNU time).
set -euo pipefail
build=${1:?usage: pg_dupes_cost.sh BUILD FILES...}
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pg_server.sh"
start_pg_server fpbatch-dupes-cost "-c fsync=off -c shared_buffers=1GB"
fpbatch="$build/fpbatch/fpbatch"
prints="$build/bench/library_prints"
for files in "$@"; do
    db="d$files"
    $as "$bin/createdb" -h "$work" -p "$port" -U admin "$db"
    uri="postgresql://admin@127.0.0.1:$port/$db"
    "$prints" "$files" | "$fpbatch" import --db "$uri" - >/dev/null 2>&1
    echo "== $files files"
    for args in "store check" "store stats" "dupes"; do
        /usr/bin/time -f "%e s, %M KB resident" -o "$work/time" $fpbatch $args --db "$uri" >"$work/out" 2>/dev/null || true
        printf '%-12s %s\n' "$args" "$(cat "$work/time")"
    done
    grep -E "bytes|rows" <("$fpbatch" store stats --db "$uri")
done
