#!/bin/sh
# Files per second of 'fpbatch run' with one worker and with one worker per
# processor, over a few hundred generated WAV files in a single run each.
#
#   bench/fpbatch_throughput.sh [BUILD_DIR] [FILES] [SECONDS_PER_FILE]
#
# BUILD_DIR (default: build) must hold a native build with fpbatch, fpworker
# and a decoder plugin (FFmpeg, else the WAV reader).  Needs sox or ffmpeg to
# generate the audio.  SECONDS_PER_FILE (default 10) must be at least 7: the
# worker reads the first 6.7 s of every file and fails shorter ones.  Prints
# one line per job count and checks that both runs fingerprinted every file
# with the same results.
set -eu

build=${1:-build}
files=${2:-300}
seconds=${3:-10}
jobs_max=$(nproc)
[ "$seconds" -ge 7 ] || { echo "SECONDS_PER_FILE must be at least 7" >&2; exit 2; }

fpbatch=$build/fpbatch/fpbatch
worker=$build/src/fpworker
plugin=$build/plugin-ffmpeg/Plugin/in_ffaudio.so
[ -f "$plugin" ] || plugin=$build/plugin-wav/Plugin/in_ffaudio.so
for f in "$fpbatch" "$worker" "$plugin"; do
    [ -f "$f" ] || { echo "missing $f: build first (ninja -C $build)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fpbatch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The deployment: the worker with its plugin in a writable folder.
mkdir -p "$work/deploy/Plugin" "$work/audio"
cp "$worker" "$work/deploy/fpworker"
cp "$plugin" "$work/deploy/Plugin/in_ffaudio.so"

# A dozen distinct recordings (noise of different colours and tones), each
# copied to make up the file count.
distinct=12
i=0
while [ $i -lt $distinct ]; do
    out=$work/audio/src$i.wav
    freq=$((200 + 150 * i))
    if command -v sox >/dev/null 2>&1; then
        sox -q -n -r 44100 -c 2 -b 16 "$out" synth "$seconds" pinknoise synth "$seconds" sine mix $freq vol 0.5
    else
        ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=$seconds:c=pink:seed=$i" \
            -f lavfi -i "sine=f=$freq:d=$seconds" -filter_complex amix=inputs=2 \
            -ar 44100 -ac 2 -c:a pcm_s16le "$out"
    fi
    i=$((i + 1))
done
list=$work/files.txt
: > "$list"
i=0
while [ $i -lt "$files" ]; do
    f=$work/audio/file$i.wav
    cp "$work/audio/src$((i % distinct)).wav" "$f"
    echo "$f" >> "$list"
    i=$((i + 1))
done

echo "fpbatch throughput: $files files of $seconds s (44100 Hz stereo WAV), $(basename "$plugin") from $(dirname "$(dirname "$plugin")")"
run() {
    start=$(date +%s.%N)
    "$fpbatch" run -j "$1" --json --no-progress --worker "$work/deploy/fpworker" \
        --files-from "$list" > "$work/out-$1.jsonl" || true
    end=$(date +%s.%N)
    done=$(grep -c '"status":"done"' "$work/out-$1.jsonl" || true)
    echo "$1 $start $end $done" | awk -v files="$files" \
        '{ t = $3 - $2; printf "  -j %-3s %7.2f s  %8.1f files/s  (%d of %d done)\n", $1, t, files / t, $4, files }'
    [ "$done" -eq "$files" ] || { echo "  not every file was fingerprinted with -j $1" >&2; status=1; }
}
status=0
run 1
run "$jobs_max"
if cmp -s "$work/out-1.jsonl" "$work/out-$jobs_max.jsonl"; then
    echo "  results of both runs are identical"
else
    echo "  results differ between -j 1 and -j $jobs_max" >&2
    status=1
fi
exit $status
