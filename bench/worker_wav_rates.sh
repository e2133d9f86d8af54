#!/usr/bin/env bash
# Worker time per file on a batch of 50 WAV files at the nine analysed rates
# (mono and stereo), through the WAV plugin, where decoding costs little and
# the analysis dominates.  With two build folders, runs both workers on the
# same batch in alternation, `reps` times each, and prints the medians side by
# side (before, after).
#   bench/worker_wav_rates.sh [BUILD_DIR [OTHER_BUILD_DIR [reps]]]   (default: build/native)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
builds=("${1:-$top/build/native}")
[ -n "${2:-}" ] && builds+=("$2")
reps=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rates=(8000 11025 12000 16000 22050 24000 32000 44100 48000)
mkdir -p "$work/audio"
for i in $(seq 0 49); do
  rate=${rates[$((i % 9))]}
  ch=$((1 + (i / 9) % 2))
  # The worker reads 294246 frames of every file (6.7 s at 44100 Hz).
  d=$((294246 / rate + 1))
  sox -n -r "$rate" -c "$ch" -b 16 "$work/audio/f$i.wav" synth "$d" pinknoise \
    synth "$d" sine mix $((200 + 37 * i)) vol 0.3
done
files=("$work"/audio/f*.wav)

deploy=()
workers=()
for b in "${builds[@]}"; do
  d="$work/w${#deploy[@]}"
  mkdir -p "$d/Plugin"
  if [ -f "$b/src/fpworker.exe" ]; then
    cp "$b/src/fpworker.exe" "$d/"
    cp "$b/plugin-wav/Plugin/in_ffaudio.dll" "$d/Plugin/"
    workers+=("wine $d/fpworker.exe")
  else
    cp "$b/src/fpworker" "$d/"
    cp "$b/plugin-wav/Plugin/in_ffaudio.so" "$d/Plugin/"
    workers+=("$d/fpworker")
  fi
  deploy+=("$d")
done
fpbatch=${FPBATCH:-${builds[0]}/fpbatch/fpbatch}
[ -x "$fpbatch" ] || fpbatch=$top/build/native/fpbatch/fpbatch

declare -A times
for r in $(seq 1 "$reps"); do
  for k in "${!deploy[@]}"; do
    "$fpbatch" make "$work/b.bin" "${files[@]}" >/dev/null
    # Wall time to the microsecond (time(1) gives hundredths, a third of
    # the whole batch's spread).
    start=$EPOCHREALTIME
    ${workers[$k]} "$work/b.bin" >/dev/null 2>&1
    end=$EPOCHREALTIME
    t=$(printf '%.4f' "$(echo "$end - $start" | bc -l)")
    times[$k]+="$t "
  done
done
done_count=$("$fpbatch" show --json "$work/b.bin" | grep -c '"status": *"done"' || true)
for k in "${!deploy[@]}"; do
  med=$(echo "${times[$k]}" | tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%s: median %.4f s per batch of 50 (%.2f ms per file) over %d runs; runs: %s\n' \
    "${builds[$k]}" "$med" "$(echo "$med * 20" | bc -l)" "$reps" "${times[$k]}"
done
echo "records done in the last batch: $done_count of 50"
