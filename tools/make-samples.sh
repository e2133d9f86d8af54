#!/usr/bin/env bash
# Regenerates the sample clips in samples/: one synthetic piece (chords that
# change twice a second over a little pink noise) in several formats and
# rates, long enough for a fingerprint (294246 frames at each file's rate),
# plus one clip that is too short.  Needs the ffmpeg command-line program.
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/samples
mkdir -p "$out"

piece() {  # rate seconds channels
  local r=$1 d=$2 ch=$3
  local a='floor(t*2)' b='floor(t*3)'
  # Three voices whose pitches step through short cycles (x - n*floor(x/n) is x mod n).
  local tone="0.22*sin(2*PI*(196+49*($a-5*floor($a/5)))*t)+0.16*sin(2*PI*(294+37*($b-4*floor($b/4)))*t)+0.12*sin(2*PI*(523+61*($a+1-6*floor(($a+1)/6)))*t)"
  local layout="$tone"
  [ "$ch" = 2 ] && layout="$tone|$tone"
  echo -f lavfi -i "aevalsrc=${layout}:s=${r}:d=${d}" \
       -f lavfi -i "anoisesrc=d=${d}:c=pink:r=${r}:a=0.015:seed=7" \
       -filter_complex "amix=inputs=2:normalize=0" -ac "$ch" -ar "$r"
}

enc() {  # output rate seconds channels codec-options...
  local o=$1 r=$2 d=$3 ch=$4; shift 4
  # shellcheck disable=SC2046
  ffmpeg -v error -nostdin -y $(piece "$r" "$d" "$ch") -map_metadata -1 -fflags +bitexact "$@" "$out/$o"
}

enc piece-44100.mp3   44100  8 2 -c:a libmp3lame -b:a 96k
enc piece-48000.ogg   48000  7 2 -c:a libvorbis -q:a 2
enc piece-32000.m4a   32000 10 2 -c:a aac -b:a 48k
enc piece-16000.flac  16000 19 1 -c:a flac -sample_fmt s16 -compression_level 8
enc piece-48000.opus  48000  7 2 -c:a libopus -b:a 48k
enc piece-11025.wav   11025 27 1 -c:a pcm_u8
enc too-short.mp3     44100  3 2 -c:a libmp3lame -b:a 64k
ls -l "$out"
