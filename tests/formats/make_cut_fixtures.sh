#!/usr/bin/env bash
# Writes the cut-file table's fixtures into DIR, and DIR/cut.txt, one file
# name a line: each format the worker passes over frames of (WAV, FLAC, MP3
# with and without its LAME header, MP2, AAC in ADTS and M4A, Vorbis, Opus,
# WMA) encoded from sources cut just around the 294246 frames the worker
# needs (6.5 to 7.5 s at 44.1 kHz, around 6.13 s at 48 kHz, and one frame
# either side of the length itself), WMA, WebM and Matroska around where
# counting by packet times takes over and with a jump in their times, and
# files of 13 s cut to 40, 50 and 60 % of their bytes, whose headers
# promise more than they hold.  An encoder that is not installed leaves its
# format out.
#   tests/formats/make_cut_fixtures.sh DIR
set -euo pipefail
dir=${1:?usage: make_cut_fixtures.sh DIR}
mkdir -p "$dir"
cd "$dir"
rm -f ./*.* 2>/dev/null || true

have() { command -v "$1" >/dev/null 2>&1; }
list=cut.txt.tmp
: > "$list"
ff() { ffmpeg -v error -nostdin -y -bitexact "$@"; }

# encode SOURCE NAME: NAME.<ext> in every format, listed.
encode() {
  local src=$1 name=$2
  cp "$src" "$name.wav";                                      echo "$name.wav" >> "$list"
  if have flac; then flac -s -f -o "$name.flac" "$src";       echo "$name.flac" >> "$list"; fi
  if have lame; then
    lame --quiet -b 128 "$src" "$name.mp3";                   echo "$name.mp3" >> "$list"
    lame --quiet -t -b 128 "$src" "$name.nolame.mp3";         echo "$name.nolame.mp3" >> "$list"
  fi
  ff -i "$src" -c:a mp2 -b:a 192k "$name.mp2";                echo "$name.mp2" >> "$list"
  ff -i "$src" -c:a aac -b:a 128k "$name.aac";                echo "$name.aac" >> "$list"
  ff -i "$src" -c:a aac -b:a 128k "$name.m4a";                echo "$name.m4a" >> "$list"
  if have oggenc; then oggenc -Q -q 4 -o "$name.ogg" "$src";  echo "$name.ogg" >> "$list"; fi
  if have opusenc; then opusenc --quiet --bitrate 96 "$src" "$name.opus"; echo "$name.opus" >> "$list"; fi
  ff -i "$src" -c:a wmav2 -b:a 128k "$name.wma";              echo "$name.wma" >> "$list"
}

# The sources: a long piece at each rate, cut to whole frames.
sox -R -n -r 44100 -c 2 -b 16 long44.wav synth 13 sine 220-3520 sine 330 pinknoise \
  remix 1,2v0.3,3v0.2 2,3v0.3 gain -6
sox -R -n -r 48000 -c 2 -b 16 long48.wav synth 13 sine 300-2000 sine 500 pinknoise \
  remix 1,3v0.2 2,3v0.2 gain -6
for frames in 286650 294000 294245 294246 294247 294500 308700 330750; do
  sox long44.wav "cut44_$frames.src.wav" trim 0 "${frames}s"
  encode "cut44_$frames.src.wav" "cut44_$frames"
done
for frames in 294000 294245 294246 294247 294500; do
  sox long48.wav "cut48_$frames.src.wav" trim 0 "${frames}s"
  encode "cut48_$frames.src.wav" "cut48_$frames"
done

# WMA (ASF), Opus in WebM and Vorbis in Matroska, which are counted by
# their packets' times with 1 s to spare: lengths of 7.2 to 8.4 s, either
# side of where counting takes over from decoding for each (measured: WMA
# between 7.9 and 8.1 s at 44.1 kHz, Vorbis between 7.9 and 8.1 s, Opus
# between 7.2 and 7.4 s at 48 kHz), and 6 s whose times jump 5 s ahead
# after 4 s, which fails like any file that short (the jump is not audio;
# counted without the cap at the packets' durations, all three were done).
by_times() {  # SOURCE NAME [OPTIONS]: NAME.wma, NAME.webm, NAME.mka
  ff -i "$1" "${@:3}" -c:a wmav2 -b:a 128k "$2.wma";        echo "$2.wma" >> "$list"
  ff -i "$1" "${@:3}" -c:a libopus -b:a 96k "$2.webm";      echo "$2.webm" >> "$list"
  ff -i "$1" "${@:3}" -c:a libvorbis -q:a 4 "$2.mka";       echo "$2.mka" >> "$list"
}
for frames in 339570 348390 357210 370440; do
  sox long44.wav "times44_$frames.src.wav" trim 0 "${frames}s"
  by_times "times44_$frames.src.wav" "times44_$frames"
done
for frames in 345600 355200 364800 384000; do
  sox long48.wav "times48_$frames.src.wav" trim 0 "${frames}s"
  by_times "times48_$frames.src.wav" "times48_$frames"
done
sox long44.wav gap.src.wav trim 0 6
by_times gap.src.wav time_gap -af "asetpts='if(gte(T,4),PTS+5/TB,PTS)'"

# Truncated: the whole 13 s encoded, then cut to a share of its bytes.
encode long44.wav whole
grep '^whole\.' "$list" > whole.txt
grep -v '^whole\.' "$list" > "$list.kept" && mv "$list.kept" "$list"
while read -r file; do
  size=$(stat -c %s "$file")
  for percent in 40 50 60; do
    head -c $((size * percent / 100)) "$file" > "trunc${percent}_$file"
    echo "trunc${percent}_$file" >> "$list"
  done
  rm -f "$file"
done < whole.txt
rm -f whole.txt ./*.src.wav long44.wav long48.wav

mv "$list" cut.txt
