#!/usr/bin/env bash
# Quick start: installs what is missing (Debian, as root or with sudo),
# builds the worker, its FFmpeg plugin and fpbatch, lays them out in
# build/quickstart/, and fingerprints the sample clips in samples/.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

# tools/packages-build.txt: the compilers, and the libraries of every
# feature (the first configure also builds the plugin's minimal static
# FFmpeg from Debian's source package, cached in ~/.cache/fpworker/ffmpeg
# for every later build).
"$top/tools/install-packages.sh" -f "$top/tools/packages-build.txt"

cmake -S "$top" -B "$top/build/quickstart-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFPW_BUILD_TESTS=OFF -DFPW_BUILD_BENCH=OFF >/dev/null
ninja -C "$top/build/quickstart-build" fpworker fpw_plugin_ffmpeg fpbatch >/dev/null
cmake --install "$top/build/quickstart-build" --prefix "$top/build/quickstart" >/dev/null

echo "== fpbatch run samples/*"
# Exit code 1 only says that some file failed: too-short.mp3 is meant to.
"$top/build/quickstart/fpbatch" run samples/* || [ $? -eq 1 ]
