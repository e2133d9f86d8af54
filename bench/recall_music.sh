#!/usr/bin/env bash
# Recall of 'fpbatch match' (the store's index) against 'match --exhaustive'
# (every row compared at every offset) on real music and its copies, per
# kind of copy, for one or more builds side by side:
#
#   bench/recall_music.sh WORK BUILD [BUILD...]
#
# WORK is a scratch folder (windows and copies already there are used
# again).  Each BUILD is a native build folder (BUILD/fpbatch/fpbatch,
# BUILD/src/fpworker, BUILD/plugin-ffmpeg/Plugin/in_ffaudio.so).
#
# The music: the tracks of Debian's warzone2100-music (and wesnoth-1.16-music
# when installed), one 10-second window of each from 30 s on, decoded to
# 44100 Hz stereo WAV.  Each window is copied as the KINDS below say (ffmpeg
# only).  Every original and copy goes into one SQLite store per build
# ('fpbatch index'); then every file is looked up in it ('match --json
# --limit 0'), by the index and exhaustively.  A pair (query, stored file)
# counts where the exhaustive search lists it: "found" where the index's
# answer lists it too.  Per kind, the pairs of a copy of that kind with its
# original, looked up both ways round; "all pairs" also counts copies with
# each other.  THRESHOLD (default 0.35) is match's --threshold.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,20p' "$0" >&2; exit 2; }
mkdir -p "$1"
work=$(cd "$1" && pwd)
shift
threshold=${THRESHOLD:-0.35}
jobs=${JOBS:-3}
command -v ffmpeg >/dev/null || { echo "recall_music.sh: ffmpeg is not installed" >&2; exit 1; }

# name|ffmpeg arguments between the input and the output file
kinds=(
  "mp3-128k|-c:a libmp3lame -b:a 128k|mp3"
  "mp3-64k|-c:a libmp3lame -b:a 64k|mp3"
  "aac-128k|-c:a aac -b:a 128k|m4a"
  "opus-64k|-c:a libopus -b:a 64k|opus"
  "mp2-192k|-c:a mp2 -b:a 192k|mp2"
  "silence-0.1s|-af adelay=100:all=1|wav"
  "silence-0.3s|-af adelay=300:all=1|wav"
  "silence-0.2s+opus|-af adelay=200:all=1 -c:a libopus -b:a 64k|opus"
  "volume-6dB|-af volume=-6dB|wav"
  "noise-26dB|-filter_complex 'anoisesrc=r=44100:a=0.05:c=white:seed=3,aformat=channel_layouts=stereo[n];[0:a][n]amix=inputs=2:duration=first:normalize=0'|wav"
  "tempo+4%|-af atempo=1.04|wav"
  "tempo-4%|-af atempo=0.96|wav"
  "silence-0.1s+mp2|-af adelay=100:all=1 -c:a mp2 -b:a 192k|mp2"
)

mkdir -p "$work/music"
tracks=$(for pkg in warzone2100-music wesnoth-1.16-music; do
  if dpkg -s "$pkg" >/dev/null 2>&1; then dpkg -L "$pkg" | grep -E '\.(ogg|opus|mp3|flac)$' | grep -v _enhanced || true; fi
done | sort -u)
[ -n "$tracks" ] || { echo "recall_music.sh: install warzone2100-music first" >&2; exit 1; }
n=0
: > "$work/jobs.txt"
while read -r t; do
  n=$((n + 1))
  base=$work/music/m$(printf %03d $n)
  [ -e "$base-orig.wav" ] || echo "ffmpeg -v error -nostdin -y -ss 30 -t 10 -i '$t' -map_metadata -1 -ac 2 -ar 44100 -c:a pcm_s16le '$base-orig.wav'" >> "$work/jobs.txt"
done <<< "$tracks"
xargs -P "$jobs" -d '\n' -I{} sh -c {} < "$work/jobs.txt"
: > "$work/jobs.txt"
for orig in "$work"/music/m*-orig.wav; do
  base=${orig%-orig.wav}
  for k in "${kinds[@]}"; do
    IFS='|' read -r name args ext <<< "$k"
    out="$base-$name.$ext"
    [ -e "$out" ] || echo "ffmpeg -v error -nostdin -y -i '$orig' $args '$out'" >> "$work/jobs.txt"
  done
done
xargs -P "$jobs" -d '\n' -I{} sh -c {} < "$work/jobs.txt"
echo "$(ls "$work"/music/*-orig.wav | wc -l) windows, $(ls "$work"/music | wc -l) files" >&2

for build in "$@"; do
  b=$(cd "$build" && pwd)
  tag=$(echo "$b" | tr / _)
  store=$work/store$tag.fps
  rm -f "$store"
  mkdir -p "$work/worker$tag/Plugin"
  cp "$b/src/fpworker" "$work/worker$tag/"
  cp "$b/plugin-ffmpeg/Plugin/in_ffaudio.so" "$work/worker$tag/Plugin/"
  "$b/fpbatch/fpbatch" index --db "$store" --worker "$work/worker$tag/fpworker" --no-progress -j "$jobs" "$work/music" > /dev/null
  for how in index exhaustive; do
    extra=; [ $how = exhaustive ] && extra=--exhaustive
    start=$(date +%s.%N)
    "$b/fpbatch/fpbatch" match --db "$store" --json --limit 0 --threshold "$threshold" $extra "$work/music" > "$work/$how$tag.jsonl" || true
    end=$(date +%s.%N)
    echo "$build $how: $(echo "$end - $start" | bc) s for $(wc -l < "$work/$how$tag.jsonl") queries" >&2
  done
  python3 - "$work/index$tag.jsonl" "$work/exhaustive$tag.jsonl" "$build" <<'EOF'
import json, re, sys
def load(p):
    out = {}
    for line in open(p):
        q = json.loads(line)
        out[q["path"]] = {m["path"]: m["rate"] for m in q.get("matches", [])}
    return out
idx, exh = load(sys.argv[1]), load(sys.argv[2])
def kind(p):
    return re.sub(r"^m\d+-", "", p.rsplit("/", 1)[-1]).rsplit(".", 1)[0]
def window(p):
    return p.rsplit("/", 1)[-1].split("-", 1)[0]
per = {}
alln = allf = 0
missed = []
for q, truth in exh.items():
    for s, rate in truth.items():
        if window(s) != window(q):
            continue  # another track (a remaster, a shared intro)
        got = s in idx.get(q, {})
        alln += 1; allf += got
        if not got: missed.append((rate, q, s))
        ks = {kind(q), kind(s)}
        if "orig" in ks and len(ks) == 2:
            k = (ks - {"orig"}).pop()
            t = per.setdefault(k, [0, 0, []])
            t[0] += 1; t[1] += got; t[2].append(rate)
print("build %s, threshold %s" % (sys.argv[3], "below"))
print("| copy | pairs below the threshold (exhaustive) | found by the index | mean rate |")
print("|---|---|---|---|")
for k in sorted(per):
    n, f, rates = per[k]
    print("| %s | %d | %d (%.0f %%) | %.3f |" % (k, n, f, 100.0 * f / n, sum(rates) / n))
print("| all pairs of one window | %d | %d (%.1f %%) | |" % (alln, allf, 100.0 * allf / max(alln, 1)))
for rate, q, s in sorted(missed)[:10]:
    print("missed: %.4f %s -> %s" % (rate, q.rsplit("/", 1)[-1], s.rsplit("/", 1)[-1]), file=sys.stderr)
EOF
done
