#!/usr/bin/env bash
# Measures where the thresholds of 'fpbatch match' and 'fpbatch dupes' belong:
#   tools/measure-thresholds.sh WORK BUILD [PIECES]
# WORK is a scratch folder (copies already there are used again), BUILD a
# native build folder (BUILD/src/fpworker, the FFmpeg plugin in
# BUILD/plugin-ffmpeg/Plugin, BUILD/fpbatch/fpbatch and
# BUILD/tools/threshold_table/threshold_table), PIECES an optional folder
# of originals made by tools/music_like_pieces.py.
#
# Unrelated music: real game music from Debian (wesnoth-1.16-music,
# warzone2100-music, ufoai-music, nexuiz-music; apt-get install them first),
# cut into 7-second windows 25 s apart (at most 8 per track), decoded to
# 44100 Hz stereo WAV.  True copies: the second window of every track and
# each piece of PIECES, copied with Debian's encoders and with ffmpeg's
# filters as the rows of the table below say.  Every file is fingerprinted
# with 'fpbatch run --json'; threshold_table then compares every two windows
# of different tracks and every copy with its original at the best offset,
# as 'compare' does, and prints the tables (docs/thresholds.md,
# "Choosing a threshold", holds the last run's).
set -euo pipefail
mkdir -p "$1"
work=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
pieces=${3:-}
fpbatch=$build/fpbatch/fpbatch
table=$build/tools/threshold_table/threshold_table
jobs=${JOBS:-6}
for tool in ffmpeg ffprobe lame twolame oggenc opusenc flac unzip; do
  command -v "$tool" >/dev/null || { echo "measure-thresholds.sh: $tool is not installed" >&2; exit 1; }
done
for f in "$fpbatch" "$build/src/fpworker" "$build/plugin-ffmpeg/Plugin/in_ffaudio.so" "$table"; do
  [ -e "$f" ] || { echo "measure-thresholds.sh: $f is missing; build $build first" >&2; exit 1; }
done
# The worker with the FFmpeg plugin beside it.
mkdir -p "$work/worker/Plugin"
cp "$build/src/fpworker" "$work/worker/"
cp "$build/plugin-ffmpeg/Plugin/in_ffaudio.so" "$work/worker/Plugin/"
worker=$work/worker/fpworker

# The tracks, as "package/name|path" lines.  A remastered track is the
# same music: warzone2100's "track3_enhanced" counts as "track3".
tracks=$work/tracks.txt
: > "$tracks"
mkdir -p "$work/unpacked"
for pkg in wesnoth-1.16-music warzone2100-music ufoai-music nexuiz-music; do
  dpkg -s "$pkg" >/dev/null 2>&1 || { echo "measure-thresholds.sh: $pkg is not installed; left out" >&2; continue; }
  { dpkg -L "$pkg" | grep -E '\.(ogg|opus|mp3|flac)$' || true; } | while read -r f; do echo "$pkg/$(basename "$f" | sed 's/_enhanced//')|$f"; done >> "$tracks"
  for pk3 in $(dpkg -L "$pkg" | grep -E '\.pk3$'); do
    mkdir -p "$work/unpacked/$pkg"
    unzip -q -o -j "$pk3" '*.ogg' -d "$work/unpacked/$pkg" 2>/dev/null || true
    for f in "$work/unpacked/$pkg"/*.ogg; do [ -e "$f" ] && echo "$pkg/$(basename "$f")|$f"; done >> "$tracks"
  done
done
sort -u -o "$tracks" "$tracks"

# The copies: name|kind|command writing $out.EXT from $in.  Kind "copy"
# counts among the true copies; "other" is a copy the lookups cannot find
# by design (another analysis family, or another channel), shown apart.
# No copy at a lower rate: the worker reads a fixed number of frames
# (6.67 s at 44100 Hz), more than a 7-second window holds at 22050 Hz.
rows=(
  "FLAC (lossless)|copy|flac --silent -o \$out.flac \$in"
  "MP3 128k (LAME)|copy|lame --quiet -b 128 \$in \$out.mp3"
  "MP3 64k (LAME, kept at 44.1 kHz)|copy|lame --quiet -b 64 --resample 44.1 \$in \$out.mp3"
  "MP2 192k (twolame)|copy|twolame --quiet -b 192 \$in \$out.mp2"
  "AAC 128k in M4A (ffmpeg)|copy|ff -i \$in -c:a aac -b:a 128k \$out.m4a"
  "Ogg Vorbis (oggenc -q 3)|copy|oggenc --quiet -q 3 -o \$out.ogg \$in"
  "Opus 96k (opusenc)|copy|opusenc --quiet --bitrate 96 \$in \$out.opus"
  "WMA v2 128k (ffmpeg)|copy|ff -i \$in -c:a wmav2 -b:a 128k \$out.wma"
  "WMA v2 64k (ffmpeg)|copy|ff -i \$in -c:a wmav2 -b:a 64k \$out.wma"
  "volume -6 dB|copy|ff -i \$in -af volume=-6dB \$out.wav"
  "white noise at -26 dB|copy|ff -i \$in -filter_complex 'anoisesrc=r=44100:a=0.05:c=white:seed=3,aformat=channel_layouts=stereo[n];[0:a][n]amix=inputs=2:duration=first:normalize=0' \$out.wav"
  "low-pass 4 kHz|copy|ff -i \$in -af lowpass=f=4000 \$out.wav"
  "bass +9 dB|copy|ff -i \$in -af bass=g=9 \$out.wav"
  "starts 0.3 s late|copy|ff -i \$in -af adelay=300:all=1 \$out.wav"
  "starts 0.2 s early|copy|ff -ss 0.2 -i \$in \$out.wav"
  "tempo +4 % (atempo)|copy|ff -i \$in -af atempo=1.04 \$out.wav"
  "tempo -4 % (atempo)|copy|ff -i \$in -af atempo=0.96 \$out.wav"
  "speed +2 % (pitch too)|copy|ff -i \$in -af asetrate=44982,aresample=44100 \$out.wav"
  "mono downmix (both channels)|other|ff -i \$in -ac 1 \$out.wav"
)

list=$work/list.txt
files=$work/files.txt
jobsfile=$work/jobs.txt
: > "$list"
: > "$jobsfile"
mkdir -p "$work/windows" "$work/copies"
n=0
while IFS='|' read -r name path; do
  n=$((n + 1))
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$path" | cut -d. -f1)
  [ -n "$dur" ] || continue
  k=0
  for start in 5 30 55 80 105 130 155 180; do
    [ $((start + 7)) -le "$dur" ] || break
    w=$work/windows/t$(printf %03d $n)-w$k.wav
    [ -e "$w" ] || echo "ffmpeg -v error -nostdin -y -ss $start -t 7 -i '$path' -map_metadata -1 -ac 2 -ar 44100 -c:a pcm_s16le '$w'" >> "$jobsfile"
    echo "window|$name|$w" >> "$list"
    [ $k = 1 ] && echo "$w" >> "$work/originals.tmp"
    k=$((k + 1))
  done
done < "$tracks"
if [ -n "$pieces" ]; then ls "$(cd "$pieces" && pwd)"/*.wav >> "$work/originals.tmp"; fi
sort -u "$work/originals.tmp" > "$work/originals.txt"
rm -f "$work/originals.tmp"
echo "windows: $(grep -c '^window' "$list") of $n tracks; originals: $(wc -l < "$work/originals.txt")" >&2
xargs -P "$jobs" -d '\n' -I{} sh -c {} < "$jobsfile"

# The copies, made in parallel: one job per original and row.
: > "$jobsfile"
while read -r in; do
  base=$(basename "$in" .wav)
  for r in "${!rows[@]}"; do
    IFS='|' read -r name kind cmd <<< "${rows[$r]}"
    out=$work/copies/$base-row$r
    copy=$(ls "$out".* 2>/dev/null | head -n 1 || true)
    if [ -z "$copy" ]; then
      printf 'ff() { ffmpeg -v error -nostdin -y "$@"; }; in=%q; out=%q; %s\n' "$in" "$out" "$cmd" >> "$jobsfile"
      ext=${cmd##*\$out.}; ext=${ext%% *}
      copy=$out.$ext
    fi
    echo "$kind|$name|$in|$copy" >> "$list"
  done
done < "$work/originals.txt"
xargs -P "$jobs" -d '\n' -I{} bash -c {} < "$jobsfile"

{ grep '^window' "$list" | cut -d'|' -f3; cat "$work/originals.txt"; grep -v '^window' "$list" | cut -d'|' -f4; } | sort -u > "$files"
echo "fingerprinting $(wc -l < "$files") files" >&2
"$fpbatch" run --json --no-progress -j "$jobs" --worker "$worker" --files-from "$files" > "$work/prints.jsonl" || true
"$table" "$work/prints.jsonl" "$list"
