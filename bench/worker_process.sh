#!/usr/bin/env bash
# Whole-process time of the worker on a batch of 50 files (25 WAV, 25 MP3),
# against the time FFmpeg needs to decode the same 294246 frames of each
# file through the plugin, and the worker's peak memory for batches of 5 and 50 files.
#   bench/worker_process.sh [BUILD_DIR]     (default: build/native)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/native}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/worker/Plugin" "$work/audio"
cp "$build/src/fpworker" "$work/worker/"
cp "$build/plugin-ffmpeg/Plugin/in_ffaudio.so" "$work/worker/Plugin/"

echo "generating 50 files of 8 s ..."
for i in $(seq 1 25); do
  ffmpeg -v error -nostdin -y -f lavfi -i "anoisesrc=d=8:c=pink:r=44100:a=0.2:seed=$i" \
    -f lavfi -i "sine=f=$((200 + 37 * i)):d=8:r=44100" -filter_complex amix=inputs=2 -ac 2 \
    "$work/audio/w$i.wav"
  ffmpeg -v error -nostdin -y -i "$work/audio/w$i.wav" -b:a 128k "$work/audio/m$i.mp3"
done
files=("$work"/audio/w*.wav "$work"/audio/m*.mp3)

run_worker() {  # batch-file files...
  local batch=$1; shift
  "$build/fpbatch/fpbatch" make "$batch" "$@" >/dev/null
  /usr/bin/time -f "%e %M" "$work/worker/fpworker" "$batch" 2>&1 | tail -1
}

read -r t50 rss50 < <(run_worker "$work/b50.bin" "${files[@]}")
read -r t5 rss5 < <(run_worker "$work/b5.bin" "${files[@]:0:5}")
done=$("$build/fpbatch/fpbatch" show --json "$work/b50.bin" | grep -c '"status": *"done"' || true)

# Decoding alone, in one process, through the same plugin (median of 3 runs).
list=$(IFS=:; echo "${files[*]}")
decode_ms=$(FPW_BENCH_PLUGIN="$work/worker/Plugin/in_ffaudio.so" FPW_BENCH_FILES="$list" \
  "$build/bench/bench_decode" --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"/ {print $3}')
decode=$(echo "$decode_ms / 1000" | bc -l)

printf 'worker, 50 files:       %.3f s  (%.1f ms per file), %s records done\n' "$t50" "$(echo "$t50 * 20" | bc)" "$done"
printf 'decoding alone:         %.3f s  (%.1f ms per file)\n' "$decode" "$(echo "$decode * 20" | bc)"
printf 'ratio worker / decode:  %.2f\n' "$(echo "$t50 / $decode" | bc -l)"
printf 'peak memory:            %s KiB for 5 files, %s KiB for 50 files\n' "$rss5" "$rss50"
