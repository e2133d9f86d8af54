#!/usr/bin/env bash
# Measures how fingerprints of the two analysis families compare: originals
# at 44100 Hz against copies at rates of the 48000 Hz family and of their
# own, and every original against the other tracks' copies.
#   tools/measure-families.sh WORK INSTALL_DIR
# WORK is a scratch folder, INSTALL_DIR a native install (fpbatch, fpworker
# and its FFmpeg plugin).  The music is Debian's warzone2100-music: 25 s of
# each track from 0:40, decoded to 44100 Hz stereo WAV, and copied with
# ffmpeg to 48 kHz FLAC, 32 kHz MP3 128k, 24 kHz AAC 96k, 16 kHz mono WAV
# (the 48000 Hz family) and 22.05 kHz MP3 64k (the original's family).
# Prints, per kind of copy, the rates of the copies with their originals,
# and the lowest rates of unrelated tracks in either family
# (docs/thresholds.md, "The two families").
set -euo pipefail
mkdir -p "$1/files"
work=$(cd "$1" && pwd)
fpbatch=$(cd "$2" && pwd)/fpbatch
jobs=${JOBS:-6}
for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "measure-families.sh: $tool is not installed" >&2; exit 1; }
done
dpkg -L warzone2100-music >/dev/null 2>&1 || { echo "measure-families.sh: install warzone2100-music" >&2; exit 1; }
i=0
dpkg -L warzone2100-music | grep -E '\.(opus|ogg)$' | sort | while read -r f; do
  i=$((i + 1)); b=$work/files/$(printf t%02d $i)
  [ -e "$b-22k.mp3" ] && continue
  ff="ffmpeg -v error -nostdin -y"
  echo "$ff -ss 40 -t 25 -i '$f' -ac 2 -ar 44100 $b-orig.wav && $ff -i $b-orig.wav -ar 48000 $b-48k.flac &&" \
       "$ff -i $b-orig.wav -ar 32000 -c:a libmp3lame -b:a 128k $b-32k.mp3 &&" \
       "$ff -i $b-orig.wav -ar 24000 -c:a aac -b:a 96k $b-24k.m4a && $ff -i $b-orig.wav -ar 16000 -ac 1 $b-16k.wav &&" \
       "$ff -i $b-orig.wav -ar 22050 -c:a libmp3lame -b:a 64k $b-22k.mp3"
done | xargs -P "$jobs" -d '\n' -I{} sh -c {}
rm -f "$work/families.fps"
"$fpbatch" index --db "$work/families.fps" --no-progress -j "$jobs" "$work/files" >&2
for q in "$work"/files/*-orig.wav; do
  "$fpbatch" match --db "$work/families.fps" --exhaustive --threshold 0.5 --limit 0 --json "$q" || true
done > "$work/matches.jsonl"
python3 - "$work/matches.jsonl" <<'PY'
import collections, json, re, sys
other_family = {"48k", "32k", "24k", "16k"}
copies, unrelated = collections.defaultdict(list), collections.defaultdict(list)
for line in open(sys.argv[1]):
    o = json.loads(line)
    track = re.search(r"(t\d\d)-orig", o["path"]).group(1)
    for m in o.get("matches", []):
        t, kind = re.search(r"(t\d\d)-(\w+)\.", m["path"]).groups()
        if t == track:
            copies[kind].append(m["rate"])
        else:
            unrelated["other family" if kind in other_family else "same family"].append(m["rate"])
print("| copy | family | n | lowest | median | highest | below 0.25 |")
print("|---|---|---|---|---|---|---|")
for kind, v in sorted(copies.items()):
    v.sort()
    fam = "48000" if kind in other_family else "44100"
    print(f"| {kind} | {fam} | {len(v)} | {v[0]:.3f} | {v[len(v)//2]:.3f} | {v[-1]:.3f} | {sum(r < 0.25 for r in v)} |")
for name, v in sorted(unrelated.items()):
    v.sort()
    low = f"{v[0]:.3f}" if v else "-"
    print(f"unrelated pairs, {name}: {len(v)} below 0.5, lowest {low}, below 0.30: {sum(r < 0.30 for r in v)}, below 0.35: {sum(r < 0.35 for r in v)}")
PY
