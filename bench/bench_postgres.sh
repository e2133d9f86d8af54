#!/bin/sh
# The PostgreSQL store under load, on a server of its own: rows stored per
# second by one 'fpbatch import' and by eight at once, bytes per file on the
# server, and the wall time and peak memory of one 'fpbatch match @ROW'
# against every stored file; then the server's candidate search at scale
# (bench/pg_search_load): SEARCH_ROWS generated prints stored by eight
# writers at once, bytes per file, and searches from one client and from
# eight at once (median, 99th percentile).
#
#   bench/bench_postgres.sh [BUILD_DIR] [FILES] [MATCHES] [SEARCH_ROWS] [SEARCHES]
#
# SEARCH_ROWS (default 1000000; 0 leaves that part out) rows in blocks of
# ten: a recording, three lossy copies of it and six other recordings
# (see pg_search_load.cpp); SEARCHES (default 500) searches by the one
# client, an eighth of that by each of the eight, each for a new copy of a
# stored recording.
#
# BUILD_DIR (default: build) must hold a native build of fpbatch with libpq.
# FILES (default 100000) synthetic prints (random words, as 'run --json'
# lines) are imported; MATCHES (default 5) runs of 'match' are timed and the
# median and slowest given.  Needs Debian's postgresql (initdb, pg_ctl,
# psql), python3 and GNU time.  The server runs in a temporary folder, as
# the user "postgres" when this runs as root (PostgreSQL refuses to run as
# root), listening on 127.0.0.1 at a free port, which fpbatch connects to
# (every round trip is a loopback TCP one), and on a socket in the folder
# for the script's own queries; it has the tests' settings
# (fsync=off: a disk's flushes are not what is measured) unless FSYNC=on is
# in the environment, and what a server for a large store would be given:
# 2 GB of shared buffers, checkpoints at most every 30 minutes or 16 GB of
# WAL.  It is stopped and removed at the end.
set -eu

build=${1:-build}
files=${2:-100000}
matches=${3:-5}
search_rows=${4:-1000000}
searches=${5:-500}
load=$build/bench/pg_search_load
fsync=${FSYNC:-off}
fpbatch=$build/fpbatch/fpbatch
[ -x "$fpbatch" ] || { echo "missing $fpbatch: build first (ninja -C $build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed (Debian's time)" >&2; exit 2; }

. "$(dirname "$0")/pg_server.sh"
start_pg_server fpbatch-pg-bench \
    "-c max_connections=60 -c fsync=$fsync -c shared_buffers=2GB -c max_wal_size=16GB -c checkpoint_timeout=30min"
sql() {  # DATABASE STATEMENT: its one value
    "$bin/psql" -X -q -A -t -h "$work" -p "$port" -U admin -d "$1" -c "$2"
}
uri() { echo "postgresql://admin@127.0.0.1:$port/$1"; }
sql postgres "CREATE DATABASE one" >/dev/null
sql postgres "CREATE DATABASE eight" >/dev/null

# The prints: one 'run --json' line per file, 256 random words each.
python3 - "$files" "$work/prints.jsonl" <<'EOF'
import random, sys
n, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(24)
with open(out, "w") as f:
    for i in range(n):
        words = ",".join(str(rng.getrandbits(32)) for _ in range(256))
        f.write('{"index":%d,"path":"/music/a%d/t%d.flac","status":"done","content":true,"values":[%s]}\n'
                % (i, i // 100, i, words))
EOF
# Eight shares of them for the writers at once.
split -n l/8 -d "$work/prints.jsonl" "$work/share."

now() { date +%s.%N; }
rate() {  # START END: rows per second
    echo "$1 $2" | awk -v n="$files" '{ printf "%.0f rows/s (%.2f s)", n / ($2 - $1), $2 - $1 }'
}
echo "PostgreSQL store: $files files, server $("$bin/postgres" --version | awk '{ print $3 }') (fsync=$fsync), over TCP on 127.0.0.1"

start=$(now)
"$fpbatch" import --db "$(uri one)" "$work/prints.jsonl" >/dev/null
end=$(now)
echo "  1 writer:   $(rate "$start" "$end")"

start=$(now)
for s in "$work"/share.*; do
    ("$fpbatch" import --db "$(uri eight)" "$s" >/dev/null || echo "import of $s failed" >&2) &
done
wait
end=$(now)
echo "  8 writers:  $(rate "$start" "$end")"
for db in one eight; do
    stored=$(sql "$db" "SELECT count(*) FROM fpbatch_files")
    [ "$stored" = "$files" ] || { echo "database $db holds $stored rows, not $files" >&2; exit 1; }
done

sql one "VACUUM ANALYZE" >/dev/null
sql one "SELECT pg_total_relation_size('fpbatch_files') + pg_total_relation_size('fpbatch_store'),
                pg_relation_size('fpbatch_files'), pg_total_relation_size('fpbatch_files') - pg_relation_size('fpbatch_files')
                - pg_indexes_size('fpbatch_files'), pg_indexes_size('fpbatch_files')" |
    awk -F'|' -v n="$files" '{ printf "  on the server: %.0f bytes per file (%.1f MB: table %.1f MB, TOAST %.1f MB, indexes %.1f MB)\n",
                                  $1 / n, $1 / 1e6, $2 / 1e6, $3 / 1e6, $4 / 1e6 }'

# One match of a row in the middle against all of them.
row=$((files / 2))
i=0
: >"$work/match.times"
while [ "$i" -lt "$matches" ]; do
    # Exit 4: no other stored file is the same recording (the prints are
    # random), which is the answer expected.
    code=0
    /usr/bin/time -q -o "$work/time" -f "%e %M" "$fpbatch" match --db "$(uri one)" "@$row" >"$work/match.out" || code=$?
    [ "$code" = 0 ] || [ "$code" = 4 ] || { echo "match @$row ended with $code" >&2; exit 1; }
    cat "$work/time" >>"$work/match.times"
    i=$((i + 1))
done
grep -q "(row @$row)" "$work/match.out" || { echo "match @$row did not find its own row" >&2; exit 1; }
sort -n "$work/match.times" | awk '{ t[NR] = $1; if ($2 > rss) rss = $2 }
    END { printf "  match @ROW: median %.2f s, slowest %.2f s of %d runs; peak RSS %.1f MB\n",
          t[int((NR + 1) / 2)], t[NR], NR, rss / 1024 }'

[ "$search_rows" -gt 0 ] || exit 0
[ -x "$load" ] || { echo "missing $load: build it first (ninja -C $build pg_search_load)" >&2; exit 2; }
echo "Candidate search in the server: $search_rows files"
sql postgres "CREATE DATABASE big" >/dev/null
"$load" fill "$(uri big)" "$search_rows" 8
stored=$(sql big "SELECT count(*) FROM fpbatch_files")
[ "$stored" = "$search_rows" ] || { echo "database big holds $stored rows, not $search_rows" >&2; exit 1; }
# What autovacuum does on its own after a large load: the visibility map
# for the family count, the statistics that tell the common words.
sql big "VACUUM ANALYZE fpbatch_files" >/dev/null
sql big "SELECT pg_total_relation_size('fpbatch_files') + pg_total_relation_size('fpbatch_store'),
                pg_relation_size('fpbatch_files'), pg_total_relation_size('fpbatch_files') - pg_relation_size('fpbatch_files')
                - pg_indexes_size('fpbatch_files'), pg_relation_size('fpbatch_files_word_keys'),
                pg_indexes_size('fpbatch_files') - pg_relation_size('fpbatch_files_word_keys')" |
    awk -F'|' -v n="$search_rows" '{ printf "  on the server: %.0f bytes per file (%.1f MB: table %.1f MB, TOAST %.1f MB, word index %.1f MB, other indexes %.1f MB)\n",
                                  $1 / n, $1 / 1e6, $2 / 1e6, $3 / 1e6, $4 / 1e6, $5 / 1e6 }'
"$load" match "$(uri big)" "$search_rows" 1 "$searches"
"$load" match "$(uri big)" "$search_rows" 8 $((searches / 8 > 0 ? searches / 8 : 1))
