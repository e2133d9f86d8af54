#!/usr/bin/env bash
# Quick start: installs what is missing (Debian, as root or with sudo),
# builds the worker, fpscan, its FFmpeg plugin and fpbatch, lays them out in
# build/quickstart/, and fingerprints the sample clips in samples/.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

# tools/packages-build.txt: the compilers, and the libraries of every
# feature (the first configure also builds the plugin's minimal static
# FFmpeg from Debian's source package, cached in ~/.cache/fpworker/ffmpeg
# for every later build).
"$top/tools/install-packages.sh" -f "$top/tools/packages-build.txt"

# The build's output goes to a log, shown when a step fails (ninja prints a
# compiler's errors on its standard output).
build=$top/build/quickstart-build
mkdir -p "$build"
step() {
  "$@" >"$build/quickstart.log" 2>&1 || {
    tail -60 "$build/quickstart.log" >&2
    echo "quickstart.sh: '$*' failed; its whole output is in $build/quickstart.log" >&2
    exit 1
  }
}
echo "== building fpworker, fpscan, the FFmpeg plugin and fpbatch into build/quickstart/"
echo "   (the first build also builds FFmpeg from Debian's source package: a minute or two)"
step cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFPW_BUILD_TESTS=OFF -DFPW_BUILD_BENCH=OFF
step ninja -C "$build" fpworker fpscan fpw_plugin_ffmpeg fpbatch
step cmake --install "$build" --prefix "$top/build/quickstart"

echo "== fpbatch run samples/*"
# Exit code 1 only says that some file failed: too-short.mp3 is meant to.
"$top/build/quickstart/fpbatch" run samples/* || [ $? -eq 1 ]
