#!/usr/bin/env bash
# Builds' writes to a PostgreSQL store side by side, in alternation on
# one server of its own:
#   bench/pg_write_rounds.sh BUILD_A BUILD_B [BUILD_C ...] [FILES] [ROUNDS]
# Each round, for each build, on a new database: FILES synthetic prints
# (library_prints) imported by one 'fpbatch import', then the same FILES
# imported again by four at once, each in an order of its own (every batch
# meets rows the others write); the seconds each took, and the "deadlock
# detected" lines the server logged meanwhile.  library_prints comes from
# the last build.
set -euo pipefail
usage="usage: pg_write_rounds.sh BUILD_A BUILD_B [BUILD_C ...] [FILES] [ROUNDS]"
builds=()
while [ $# -gt 0 ] && [ -d "$1" ]; do builds+=("$1"); shift; done
[ ${#builds[@]} -ge 2 ] || { echo "$usage" >&2; exit 2; }
b=${builds[${#builds[@]}-1]}
files=${1:-20000}
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pg_server.sh"
start_pg_server fpbatch-write-rounds "-c fsync=off -c shared_buffers=1GB"
"$b/bench/library_prints" "$files" >"$work/prints.jsonl"
for w in 1 2 3 4; do shuf --random-source=<(yes $w) "$work/prints.jsonl" >"$work/w$w.jsonl"; done
deadlocks() { grep -c "deadlock detected" "$work/server.log" || true; }
n=0
for round in $(seq "$rounds"); do
    for build in "${builds[@]}"; do
        n=$((n + 1))
        $as "$bin/createdb" -h "$work" -p "$port" -U admin "d$n"
        uri="postgresql://admin@127.0.0.1:$port/d$n"
        start=$(date +%s.%N)
        "$build/fpbatch/fpbatch" import --db "$uri" "$work/prints.jsonl" >/dev/null 2>&1
        one=$(echo "$(date +%s.%N) - $start" | bc)
        before=$(deadlocks)
        start=$(date +%s.%N)
        for w in 1 2 3 4; do "$build/fpbatch/fpbatch" import --db "$uri" "$work/w$w.jsonl" >/dev/null 2>&1 & done
        wait
        four=$(echo "$(date +%s.%N) - $start" | bc)
        printf 'round %s  %-40s one writer %6.2f s   four at once %6.2f s   deadlocks %s\n' \
            "$round" "$build" "$one" "$four" "$(($(deadlocks) - before))"
    done
done
