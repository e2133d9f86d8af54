#!/bin/sh
# An SQLite store of FILES synthetic fingerprints (bench/library_prints.cpp)
# written and used through the command line by two builds side by side
# (BEFORE, AFTER: build trees with fpbatch/fpbatch): 'fpbatch import' of all
# the lines into a new store (rows per second, bytes per file, the segments
# of the index it leaves), one 'fpbatch match --db STORE @ROW' of a copy (a
# cold process on a warm page cache: run once first, then RUNS times, wall
# time and peak resident memory of each), the same with --exhaustive, and
# 'dupes' over the whole store (wall, peak memory).  The stores, made by
# each build's import, are used by both builds' match and dupes (BEFORE's
# and AFTER's on BEFORE's store, then on AFTER's), side by side.
#
#   bench/store_scale.sh BEFORE AFTER [FILES] [RUNS] [WORK]
#
# AFTER must also hold bench/library_prints.  FILES defaults to 1000000,
# RUNS to 5; the lines and the stores go into WORK (default: a new folder in
# TMPDIR), removed at the end unless KEEP=1.  Needs GNU time.  DUPES=0
# leaves dupes out.
set -eu

before=$1
after=$2
files=${3:-1000000}
runs=${4:-5}
work=${5:-$(mktemp -d "${TMPDIR:-/tmp}/fpbatch-scale.XXXXXX")}
[ -x /usr/bin/time ] || { echo "GNU time is not installed (Debian's time)" >&2; exit 2; }
mkdir -p "$work"
cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

lines=$work/prints.jsonl
[ -s "$lines" ] || "$after/bench/library_prints" "$files" > "$lines"
# A copy of original 0: row originals + 1 (its copies are the first lines
# after the originals).
row=$((files / 10 * 8 + 1))

# Wall seconds and peak resident kilobytes of the command after "--", as
# GNU time gives them; the command's own output is dropped.
measure() {
    log=$work/time.log
    /usr/bin/time -v -o "$log" "$@" > "$work/out.txt" 2> "$work/err.txt" || { cat "$work/err.txt" >&2; }
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log" | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
    echo "$wall $rss"
}

for which in before after; do
    eval build=\$$which
    fpbatch=$build/fpbatch/fpbatch
    store=$work/$which.fps
    rm -f "$store" "$store-wal" "$store-shm"
    set -- $(measure "$fpbatch" import --db "$store" "$lines")
    bytes=$(stat -c %s "$store")
    segments=$(sqlite3 "$store" "SELECT sum(n) || ' (' || group_concat(n || ' of level ' || level, ', ') || ')' FROM (SELECT level, count(*) AS n FROM segments GROUP BY level)" 2>/dev/null || echo '?')
    echo "$which import: $files rows in $1 s ($(awk "BEGIN { printf \"%.0f\", $files / $1 }") rows/s), $(awk "BEGIN { printf \"%.0f\", $bytes / $files }") bytes per file, peak $(($2 / 1024)) MB, segments left $segments"
done
for made in before after; do
    store=$work/$made.fps
    for which in before after; do
        eval build=\$$which
        fpbatch=$build/fpbatch/fpbatch
        "$fpbatch" match --db "$store" "@$row" > /dev/null || true
        for k in $(seq "$runs"); do
            set -- $(measure "$fpbatch" match --db "$store" "@$row")
            echo "$which match @$row on $made's store: $1 s, peak $(($2 / 1024)) MB"
        done
        cp "$work/out.txt" "$work/match-$which-$made.txt"
        for k in $(seq "$runs"); do
            set -- $(measure "$fpbatch" match --exhaustive --db "$store" "@$row")
            echo "$which match --exhaustive @$row on $made's store: $1 s, peak $(($2 / 1024)) MB"
        done
        cp "$work/out.txt" "$work/exhaustive-$which-$made.txt"
        if [ "${DUPES:-1}" != 0 ]; then
            set -- $(measure "$fpbatch" dupes --db "$store")
            echo "$which dupes on $made's store: $1 s, peak $(($2 / 1024)) MB, $(grep -c '^  @' "$work/out.txt" || true) members listed"
            cp "$work/out.txt" "$work/dupes-$which-$made.txt"
        fi
    done
    for what in match exhaustive dupes; do
        [ -f "$work/$what-before-$made.txt" ] || continue
        if cmp -s "$work/$what-before-$made.txt" "$work/$what-after-$made.txt"; then
            echo "$what on $made's store: the same output from both builds"
        else
            echo "$what on $made's store: the builds' outputs differ"
        fi
    done
done
