#!/usr/bin/env bash
# Start-up of the worker with the FFmpeg plugin: whole-process time of a run
# whose one record is passed over (status 1), so that nothing but starting,
# loading the plugin, reading and writing the batch file and exiting is
# timed.  Side by side in one run: the plugin on the minimal static FFmpeg
# (the default) and, where the build has it, the plugin on the system's
# shared FFmpeg (plugin-ffmpeg-system/, built with the tests).
#   bench/startup.sh [BUILD_DIR] [RUNS]     (default: build/native, 200)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/native}
runs=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/skipped.wav" synth 1 sine 440 2>/dev/null ||
  ffmpeg -v error -nostdin -y -f lavfi -i sine=d=1 "$work/skipped.wav"
"$build/fpbatch/fpbatch" make "$work/batch.bin" --skip "$work/skipped.wav" >/dev/null

# Median and minimum over RUNS runs of the worker deployed with plugin $2.
measure() {  # name plugin
  local dir=$work/$1
  mkdir -p "$dir/Plugin"
  cp "$build/src/fpworker" "$dir/"
  cp "$2" "$dir/Plugin/in_ffaudio.so"
  local i start end times=()
  for ((i = 0; i < runs; i++)); do
    cp "$work/batch.bin" "$dir/batch.bin"
    start=${EPOCHREALTIME/./}
    "$dir/fpworker" "$dir/batch.bin"
    end=${EPOCHREALTIME/./}
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v name="$1" '
    { t[NR] = $1 }
    END { printf "%-28s median %6.1f ms   min %6.1f ms   (%d runs)\n", name, t[int((NR + 1) / 2)] / 1000, t[1] / 1000, NR }'
}

echo "worker run, one record passed over:"
measure "static FFmpeg (default)" "$build/plugin-ffmpeg/Plugin/in_ffaudio.so"
if [ -f "$build/plugin-ffmpeg-system/Plugin/in_ffaudio.so" ]; then
  measure "system's shared FFmpeg" "$build/plugin-ffmpeg-system/Plugin/in_ffaudio.so"
fi
