#!/bin/sh
# Makes the two pictures of the docs (docs/commands/compare.md and
# docs/output.md) with the project's own commands:
#   docs/compare.png       fpbatch compare ... --image
#   docs/dupes-report.png  Chromium's screenshot of fpbatch dupes --html on
#                          a small folder of copies of the samples
#   tools/make-docs-pictures.sh INSTALL_DIR    (a native install with fpbatch)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
fpbatch=$(cd "${1:?usage: $0 INSTALL_DIR}" && pwd)/fpbatch
# A fixed name, so that the screenshot shows readable paths; made new.
work=/tmp/fpbatch-docs
mkdir -m 700 "$work"
trap 'rm -rf "$work"' EXIT

rm -f "$top/docs/compare.png" "$top/docs/dupes-report.png"
mkdir -p "$top/docs"
(cd "$top" && "$fpbatch" compare samples/piece-44100.mp3 samples/piece-32000.m4a --image docs/compare.png)

music=$work/Music
mkdir -p "$music/Live" "$music/Old"
cp "$top/samples/piece-44100.mp3" "$music/piece.mp3"
cp "$top/samples/piece-44100.mp3" "$music/Old/Grüße aus Köln <copy> & more.mp3"
cp "$top/samples/piece-48000.ogg" "$music/Live/piece.ogg"
cp "$top/samples/piece-48000.opus" "$music/Live/piece.opus"
cp "$top/samples/piece-16000.flac" "$music/piece.flac"
cp "$top/samples/piece-11025.wav" "$music/Old/piece-gone.wav"
(cd "$work" && "$fpbatch" index --db music.fps --no-progress Music >/dev/null)
rm "$music/Old/piece-gone.wav"  # shown as missing
(cd "$work" && "$fpbatch" dupes --db music.fps --threshold 0.2 --html dupes.html >/dev/null)
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
  --window-size=1300,640 --screenshot="$top/docs/dupes-report.png" "file://$work/dupes.html" >/dev/null 2>&1
ls -l "$top/docs/compare.png" "$top/docs/dupes-report.png"
