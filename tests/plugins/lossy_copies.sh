#!/usr/bin/env bash
# Writes the lossy-copy table's files into the folder $1: a 20-second piece
# with sharp onsets (plucked tones four times a second over noise hits
# twice a second, different in each channel) at 44100, 22050 and 16000 Hz,
# and copies of it made with Debian's encoders.  Run by CTest before the
# alignment tests of the FFmpeg plugin (native and Windows builds).
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
for tool in ffmpeg lame twolame opusenc oggenc; do
  command -v "$tool" >/dev/null || { echo "lossy_copies.sh: $tool is not installed" >&2; exit 1; }
done

piece() {  # rate
  # n = note number; a note decays from its onset, a noise hit from every
  # second one.  x - k*floor(x/k) is x mod k.
  local n='floor(t*4)' h='(t-0.5*floor(t*2))' p='(t-0.25*floor(t*4))'
  local left="0.45*exp(-14*$p)*sin(2*PI*(220+110*($n-5*floor($n/5)))*t)+0.25*exp(-30*$h)*(random(0)-0.5)"
  local right="0.45*exp(-14*$p)*sin(2*PI*(330+90*($n-3*floor($n/3)))*t)+0.25*exp(-30*$h)*(random(1)-0.5)"
  ffmpeg -v error -nostdin -y -f lavfi -i "aevalsrc=${left}|${right}:s=$1:d=20" \
    -map_metadata -1 -fflags +bitexact -c:a pcm_s16le "piece-$1.wav"
}
piece 44100
piece 22050
piece 16000

ff() { ffmpeg -v error -nostdin -y -i "$1" -map_metadata -1 "${@:2}"; }

lame --quiet -b 128 piece-44100.wav lame-44100.mp3
lame --quiet -t -b 128 piece-44100.wav lame-notag-44100.mp3
lame --quiet -b 32 piece-16000.wav lame-16000.mp3
lame --quiet -V 5 piece-16000.wav lame-vbr-16000.mp3
twolame --quiet -b 192 piece-44100.wav twolame-44100.mp2
twolame --quiet -b 96 piece-16000.wav twolame-16000.mp2
ff piece-44100.wav -c:a mp2 -b:a 192k ffmpeg-44100.mp2
ff piece-44100.wav -c:a wmav2 -b:a 128k wmav2-44100.wma
ff piece-22050.wav -c:a wmav2 -b:a 64k wmav2-22050.wma
ff piece-44100.wav -c:a wmav1 -b:a 128k wmav1-44100.wma
ff piece-44100.wav -c:a aac -b:a 160k aac-44100.aac
ff piece-44100.wav -c:a aac -b:a 160k aac-44100.m4a
oggenc --quiet -o vorbis-44100.ogg piece-44100.wav
opusenc --quiet piece-44100.wav opus-44100.opus
