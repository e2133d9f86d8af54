#!/usr/bin/env bash
# Measures how well lossy copies line up with their originals:
#   tools/measure-lossy-alignment.sh PIECES WORK WORKER
# PIECES holds the originals (*.wav, 44100 Hz stereo; for example made by
# tools/music_like_pieces.py), WORK is a scratch folder for the copies,
# WORKER an fpworker with its Plugin/ folder beside it (fpbatch is taken
# from beside it too).  Every original is encoded as each row of the table
# below with Debian's encoders; all files are fingerprinted with 'fpbatch
# run', and each copy's 256 words are compared with its original's as
# 'fpbatch compare' does: the bit error rate at offset 0, and the lowest one
# within +-32 sub-fingerprints with its offset.  Prints one Markdown table:
# the mean rates over all originals and how often each best offset came.
# Copies already in WORK are used again, so a second run with another
# worker or plugin measures the same files.
set -euo pipefail
pieces=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
worker=$3
fpbatch=$(dirname "$worker")/fpbatch
cover=$work/cover.png
ffmpeg -v error -nostdin -y -f lavfi -i color=c=blue:s=300x300 -frames:v 1 "$cover"

ff() { ffmpeg -v error -nostdin -y "$@"; }
# row name | reference (wav: the original; wav16k: the original resampled to
# 16 kHz by sox) | command writing $out from $in
rows=(
  "MP3 128k (LAME, 44.1 kHz)|wav|lame --quiet -b 128 \$in \$out.mp3"
  "MP3 128k (LAME) with cover art|wav|lame --quiet -b 128 \$in \$out.tmp.mp3 && ff -i \$out.tmp.mp3 -i $cover -map 0:a -map 1:v -c copy -id3v2_version 3 -disposition:v attached_pic \$out.mp3 && rm \$out.tmp.mp3"
  "MP3 128k (LAME -t, no Info header)|wav|lame --quiet -t -b 128 \$in \$out.mp3"
  "AAC 128k in M4A (ffmpeg)|wav|ff -i \$in -c:a aac -b:a 128k \$out.m4a"
  "AAC 128k ADTS (ffmpeg)|wav|ff -i \$in -c:a aac -b:a 128k \$out.aac"
  "Ogg Vorbis (oggenc -q 3)|wav|oggenc --quiet -q 3 -o \$out.ogg \$in"
  "Opus (opusenc, 96k), against the 44.1 kHz original|wav|opusenc --quiet --bitrate 96 \$in \$out.opus"
  "MP2 192k (twolame)|wav|twolame --quiet -b 192 \$in \$out.mp2"
  "MP2 192k (ffmpeg)|wav|ff -i \$in -c:a mp2 -b:a 192k \$out.mp2"
  "WMA v2 128k (ffmpeg)|wav|ff -i \$in -c:a wmav2 -b:a 128k \$out.wma"
  "MP3 32k (LAME --resample 16, no Info header), against the original|wav|lame --quiet --resample 16 -b 32 \$in \$out.mp3"
  "MP3 32k (LAME --resample 16, no Info header), against the original at 16 kHz|wav16k|lame --quiet --resample 16 -b 32 \$in \$out.mp3"
  "MP3 VBR -V 5 (LAME --resample 16, Info header), against the original at 16 kHz|wav16k|lame --quiet --resample 16 -V 5 \$in \$out.mp3"
)

list=$work/files.txt
: > "$list"
pairs=$work/pairs.txt
: > "$pairs"
for wav in "$pieces"/*.wav; do
  base=$(basename "$wav" .wav)
  in=$wav
  ref16=$work/$base-16k.wav
  [ -e "$ref16" ] || sox "$wav" -r 16000 "$ref16"
  printf '%s\n%s\n' "$wav" "$ref16" >> "$list"
  for r in "${!rows[@]}"; do
    IFS='|' read -r name ref cmd <<< "${rows[$r]}"
    out=$work/$base-row$r
    ls "$out".* >/dev/null 2>&1 || eval "$cmd"
    copy=$(ls "$out".* | head -n 1)
    echo "$copy" >> "$list"
    if [ "$ref" = wav16k ]; then echo "$r|$ref16|$copy" >> "$pairs"; else echo "$r|$wav|$copy" >> "$pairs"; fi
  done
done

"$fpbatch" run --json --no-progress --worker "$worker" --files-from "$list" > "$work/prints.jsonl"

names=$work/rows.txt
printf '%s\n' "${rows[@]}" | cut -d'|' -f1 > "$names"
python3 - "$work/prints.jsonl" "$pairs" "$names" <<'EOF'
import json, sys
from collections import Counter
prints = {}
for line in open(sys.argv[1]):
    j = json.loads(line)
    prints[j["path"]] = j.get("values")
names = [l.rstrip("\n") for l in open(sys.argv[3])]

def rate(a, b, off):
    diff = comp = 0
    for i in range(len(a)):
        j = i + off
        if 0 <= j < len(b):
            diff += bin(a[i] ^ b[j]).count("1")
            comp += 32
    return diff / comp if comp else 1.0

def best(a, b):
    bo, br = 0, rate(a, b, 0)
    for m in range(1, 33):
        for off in (m, -m):
            r = rate(a, b, off)
            if r < br:
                bo, br = off, r
    return bo, br

rows = {}
for line in open(sys.argv[2]):
    r, ref, copy = line.rstrip("\n").split("|")
    a, b = prints.get(ref), prints.get(copy)
    if not a or not b:
        rows.setdefault(int(r), []).append(None)
        continue
    bo, br = best(a, b)
    rows.setdefault(int(r), []).append((rate(a, b, 0), br, bo))
print("| copy | at offset 0 | best | best offset |")
print("|---|---|---|---|")
for r in sorted(rows):
    ok = [x for x in rows[r] if x]
    failed = len(rows[r]) - len(ok)
    if not ok:
        print("| %s | failed | | |" % names[r])
        continue
    at0 = sum(x[0] for x in ok) / len(ok)
    bst = sum(x[1] for x in ok) / len(ok)
    offs = Counter(x[2] for x in ok)
    offtext = ", ".join("%+d on %d" % (o, n) if o else "0 on %d" % n for o, n in sorted(offs.items()))
    if failed:
        offtext += " (%d failed)" % failed
    print("| %s | %.3f | %.3f | %s |" % (names[r], at0, bst, offtext))
EOF
