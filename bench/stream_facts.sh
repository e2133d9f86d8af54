#!/bin/sh
# What the tags and the decodable end cost the rate probe of 'index': the
# facts of 4-minute MP3, FLAC and M4A files, whole and cut to 40 %, asked
# with the first layout of fpStreamFacts and with the whole one
# (bench_stream_facts).  Usage: bench/stream_facts.sh BUILD_DIR
set -eu
build=${1:?usage: $0 BUILD_DIR}
plugin=$(sed -n 2p "$build/ffmpeg-plugin-deployment.txt")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:duration=240,aformat=channel_layouts=stereo" \
  -ar 44100 "$dir/src.wav"
files=
for kind in "mp3:-c:a libmp3lame -b:a 192k" "flac:-c:a flac" "m4a:-c:a aac -b:a 192k -movflags +faststart"; do
  ext=${kind%%:*}
  # shellcheck disable=SC2086
  ffmpeg -v error -nostdin -y -i "$dir/src.wav" ${kind#*:} "$dir/whole.$ext"
  head -c $(( $(wc -c < "$dir/whole.$ext") * 40 / 100 )) "$dir/whole.$ext" > "$dir/cut.$ext"
  files="$files:$dir/whole.$ext:$dir/cut.$ext"
done
FPW_BENCH_PLUGIN=$plugin FPW_BENCH_FILES=${files#:} "$build/bench/bench_stream_facts" \
  --benchmark_enable_random_interleaving=true --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
