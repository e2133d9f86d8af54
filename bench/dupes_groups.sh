#!/bin/sh
# 'fpbatch dupes' of two builds side by side (BEFORE, AFTER: build trees
# with fpbatch/fpbatch) on two SQLite stores of imported synthetic prints
# (made by the Python below, seeded): "small groups", recordings of 1 to 8
# copies (random bit errors, codecs and bit rates per copy), and "large
# groups", the same with every hundredth recording in 200 copies.  Wall
# time and peak resident memory of each run (RUNS runs each, alternating).
#
#   bench/dupes_groups.sh BEFORE AFTER [FILES] [RUNS] [WORK]
#
# FILES defaults to 20000, RUNS to 3; the stores go into WORK (default: a
# new folder in TMPDIR), removed at the end unless KEEP=1.  Needs GNU time
# and python3.
set -eu

before=$1
after=$2
files=${3:-20000}
runs=${4:-3}
work=${5:-$(mktemp -d "${TMPDIR:-/tmp}/fpbatch-dupes.XXXXXX")}
[ -x /usr/bin/time ] || { echo "GNU time is not installed (Debian's time)" >&2; exit 2; }
mkdir -p "$work"
cleanup() { [ "${KEEP:-0}" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

make_lines() {  # FILES LARGE OUT
  python3 - "$1" "$2" "$3" <<'PY'
import json, random, sys
random.seed(37)
n, large, out = int(sys.argv[1]), sys.argv[2] == "1", open(sys.argv[3], "w")
codecs = [("flac", 905000), ("mp3", 320000), ("mp3", 128000), ("aac", 128000), ("opus", 96000)]
i = rec = 0
while i < n:
    base = [random.getrandbits(32) for _ in range(256)]
    k = 200 if large and rec % 100 == 0 else random.choice([1, 1, 1, 2, 3, 5, 8])
    for c in range(k):
        w = list(base)
        if c:
            for j in range(256):
                for _ in range(random.choice([0, 1, 2, 4, 6])):
                    w[j] ^= 1 << random.randrange(32)
        codec, rate = codecs[c % len(codecs)]
        out.write(json.dumps({"path": "/m/%d/%d.%s" % (rec, c, codec), "status": "done", "values": w,
                              "codec": codec, "bit_rate": rate, "sample_rate": 44100, "duration_ms": 180000,
                              "size": 3000000 + c}) + "\n")
        i += 1
    rec += 1
PY
}

for kind in small large; do
  store=$work/$kind.fps
  if [ ! -s "$store" ]; then
    make_lines "$files" "$([ $kind = large ] && echo 1 || echo 0)" "$work/$kind.jsonl"
    "$after/fpbatch/fpbatch" import --db "$store" "$work/$kind.jsonl" > /dev/null
  fi
  i=0
  while [ "$i" -lt "$runs" ]; do
    for build in before after; do
      tree=$before
      [ $build = after ] && tree=$after
      /usr/bin/time -f "$kind groups, $build: %e s, %M KiB" "$tree/fpbatch/fpbatch" dupes --db "$store" --json \
        > /dev/null 2> "$work/err" || true
      tail -n 1 "$work/err"
    done
    i=$((i + 1))
  done
done
