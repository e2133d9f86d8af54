#!/bin/sh
# store forget on a server of its own: FILES rows of a library removed by
# 'fpbatch store forget --library alpha --yes' (transactions of 1000 rows),
# beside the same number removed by one DELETE in one transaction (library
# beta, through psql), which holds every one of its rows' locks until it
# commits.  Prints the wall time of each and, for the batches, the mean
# time of one transaction.
#
#   bench/forget_library.sh [BUILD_DIR] [FILES]
#
# BUILD_DIR (default: build) must hold a native build of fpbatch with libpq;
# FILES (default 100000) synthetic prints.  Needs Debian's postgresql,
# python3; the server is set up as bench/bench_postgres.sh sets its own.
set -eu

build=${1:-build}
files=${2:-100000}
fpbatch=$build/fpbatch/fpbatch
[ -x "$fpbatch" ] || { echo "missing $fpbatch: build first (ninja -C $build)" >&2; exit 2; }

. "$(dirname "$0")/pg_server.sh"
start_pg_server fpbatch-forget-bench "-c fsync=off -c shared_buffers=1GB -c max_wal_size=16GB"
sql() {
    "$bin/psql" -X -q -A -t -h "$work" -p "$port" -U admin -d "$1" -c "$2"
}
uri="postgresql://admin@127.0.0.1:$port/forget"
sql postgres "CREATE DATABASE forget" >/dev/null

python3 - "$files" "$work/prints.jsonl" <<'PY'
import random, sys
n, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(24)
with open(out, "w") as f:
    for i in range(n):
        words = ",".join(str(rng.getrandbits(32)) for _ in range(256))
        f.write('{"index":%d,"path":"/music/a%d/t%d.flac","status":"done","content":true,"values":[%s]}\n'
                % (i, i // 100, i, words))
PY
"$fpbatch" import --db "$work/prints.fps" "$work/prints.jsonl" >/dev/null 2>&1
for library in alpha beta; do
    "$fpbatch" store copy --no-progress --library "$library" "$work/prints.fps" "$uri" 2>/dev/null
done
sql forget "VACUUM ANALYZE" >/dev/null

now() { date +%s.%N; }
start=$(now)
"$fpbatch" store forget --no-progress --db "$uri" --library alpha --yes >/dev/null 2>&1
end=$(now)
batches=$(( (files + 999) / 1000 ))
start_one=$(now)
sql forget "DELETE FROM fpbatch_files WHERE library = 'beta'" >/dev/null
end_one=$(now)
left=$(sql forget "SELECT count(*) FROM fpbatch_files")
[ "$left" = 0 ] || { echo "$left rows left" >&2; exit 1; }
echo "forgetting a library of $files rows on PostgreSQL $("$bin/postgres" --version | awk '{ print $3 }'):"
echo "$start $end $batches" | awk '{ printf "  store forget, %d transactions: %.2f s, %.1f ms a transaction\n", $3, $2 - $1, ($2 - $1) * 1000 / $3 }'
echo "$start_one $end_one" | awk '{ printf "  one DELETE, one transaction:  %.2f s, every row locked throughout\n", $2 - $1 }'
