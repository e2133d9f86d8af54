#!/usr/bin/env bash
# The worker before and after it passes over the frames it does not analyse,
# side by side in one run: whole-process time per file on 50 mixed files
# (8 each of MP3, Ogg Vorbis, M4A/AAC, FLAC, Opus and WMA, and 2 WAV, 8 s
# each) and on each format's files alone (also less the time of a batch
# whose one record is passed over: starting and loading the plugin), for
#   before:     the worker and FFmpeg plugin of BEFORE_BUILD (a build of an
#               earlier commit),
#   reads all:  this build's worker with its plugin built without the frame
#               skipper (plugin-ffmpeg-reads-all), which reads every frame,
#   after:      this build's worker and plugin,
# run in rounds, the three in a new random order for every batch of every
# round; the figures are medians over the rounds.  Natively it also times
# decoding alone through this build's plugin (bench_decode): all 294246
# frames of each file, and the 147123 the words depend on.
#   bench/worker_skip.sh BEFORE_BUILD [AFTER_BUILD] [ROUNDS]
# With 32-bit Windows build trees (…/fpworker.exe) the workers run under
# wine; the batch files are made with the native fpbatch of FPBATCH_BUILD
# (default build/native).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
before=$(cd "${1:?usage: worker_skip.sh BEFORE_BUILD [AFTER_BUILD] [ROUNDS]}" && pwd)
after=$(cd "${2:-$top/build/native}" && pwd)
rounds=${3:-7}
fpbatch=$(cd "${FPBATCH_BUILD:-$top/build/native}" && pwd)/fpbatch/fpbatch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run=()
exe=fpworker plugin=in_ffaudio.so
if [ -f "$after/src/fpworker.exe" ]; then
  exe=fpworker.exe plugin=in_ffaudio.dll run=(wine)
  export WINEDEBUG=-all
  wineserver -p 2>/dev/null || true
fi
deploy() {  # name worker-build plugin-folder
  mkdir -p "$work/$1/Plugin"
  cp "$2/src/$exe" "$work/$1/"
  cp "$2/$3/Plugin/$plugin" "$work/$1/Plugin/"
}
deploy before "$before" plugin-ffmpeg
deploy reads_all "$after" plugin-ffmpeg-reads-all
deploy after "$after" plugin-ffmpeg
variants=(before reads_all after)

echo "generating 50 files of 8 s ..." >&2
mkdir -p "$work/audio"
ff() { ffmpeg -v error -nostdin -y "$@"; }
for i in $(seq 1 8); do
  src=$work/audio/src$i.wav
  ff -f lavfi -i "anoisesrc=d=8:c=pink:r=44100:a=0.2:seed=$i" \
    -f lavfi -i "sine=f=$((200 + 37 * i)):d=8:r=44100" -filter_complex amix=inputs=2 -ac 2 "$src"
  ff -i "$src" -c:a libmp3lame -b:a 128k "$work/audio/mp3_$i.mp3"
  ff -i "$src" -c:a libvorbis -q:a 4 "$work/audio/ogg_$i.ogg"
  ff -i "$src" -c:a aac -b:a 128k "$work/audio/m4a_$i.m4a"
  ff -i "$src" -c:a flac "$work/audio/flac_$i.flac"
  ff -i "$src" -ar 48000 -c:a libopus -b:a 96k "$work/audio/opus_$i.opus"
  ff -i "$src" -c:a wmav2 -b:a 128k "$work/audio/wma_$i.wma"
  if [ "$i" -le 2 ]; then cp "$src" "$work/audio/wav_$i.wav"; fi
  rm -f "$src"
done
formats=(mp3 ogg m4a flac opus wma wav)
cd "$work/audio"
all=(*_*.*)
batches=(mixed "${formats[@]}" startup)
files_of() {
  case $1 in
    mixed) echo "${all[@]}" ;;
    startup) echo "${all[0]}" ;;
    *) echo "$1"_*.* ;;
  esac
}

# One timed run: variant, batch; appends "batch variant wall_us cpu_us done"
# (per file; cpu: user and system time of the worker process, from the
# subshell's `times`).
run_one() {
  local v=$1 b=$2 files
  read -r -a files <<< "$(files_of "$b")"
  if [ "$b" = startup ]; then  # one record passed over: starting, loading the plugin, exiting
    "$fpbatch" make "$work/$v.bin" --skip "${files[0]}" >/dev/null
  else
    "$fpbatch" make "$work/$v.bin" "${files[@]}" >/dev/null
  fi
  local wall user sys
  local t0 t1 children
  t0=$(date +%s%N)
  children=$( ("${run[@]}" "$work/$v/$exe" "$work/$v.bin" >/dev/null 2>&1; times) | tail -1)
  t1=$(date +%s%N)
  wall=$(echo "($t1 - $t0) / 1000000000" | bc -l)
  user=$(echo "$children" | awk '{split($1, a, /[ms]/); print a[1] * 60 + a[2]}')
  sys=$(echo "$children" | awk '{split($2, a, /[ms]/); print a[1] * 60 + a[2]}')
  local done
  done=$("$fpbatch" show --json "$work/$v.bin" | grep -c '"status": *"done"' || true)
  echo "$b $v $(echo "$wall * 1000000 / ${#files[@]}" | bc) $(echo "($user + $sys) * 1000000 / ${#files[@]}" | bc)" \
    "$done/${#files[@]}" >> "$work/times.txt"
}

: > "$work/times.txt"
for r in $(seq 1 "$rounds"); do
  echo "round $r of $rounds ..." >&2
  for b in "${batches[@]}"; do
    for v in $(printf '%s\n' "${variants[@]}" | shuf); do run_one "$v" "$b"; done
  done
done

median() {  # batch variant column -> microseconds per file
  awk -v b="$1" -v v="$2" -v c="$3" '$1 == b && $2 == v {print $c}' "$work/times.txt" | sort -n |
    awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}
status() { awk -v b="$1" -v v="$2" '$1 == b && $2 == v {print $5; exit}' "$work/times.txt"; }

# Per file less the startup (the "startup" row: a batch whose one record is
# passed over), which weighs on batches of 8 files, under wine above all.
less_startup() {  # batch variant column
  local n t s
  read -r -a n <<< "$(files_of "$1")"
  t=$(median "$1" "$2" "$3") s=$(median startup "$2" "$3")
  echo "($t * ${#n[@]} - $s) / ${#n[@]}" | bc -l
}

for column in 3 4; do
  if [ $column = 3 ]; then echo "wall time per file (ms), median of $rounds rounds"; else echo "CPU time (user + system) per file (ms)"; fi
  printf '%-6s %10s %10s %10s %8s %8s   %s\n' batch before "reads all" after before/ reads/ "done (before, reads all, after)"
  for b in "${batches[@]}"; do
    mb=$(median "$b" before $column) mr=$(median "$b" reads_all $column) ma=$(median "$b" after $column)
    printf '%-6s %10.2f %10.2f %10.2f %8.2f %8.2f   %s %s %s\n' "$b" \
      "$(echo "$mb / 1000" | bc -l)" "$(echo "$mr / 1000" | bc -l)" "$(echo "$ma / 1000" | bc -l)" \
      "$(echo "$mb / $ma" | bc -l)" "$(echo "$mr / $ma" | bc -l)" \
      "$(status "$b" before)" "$(status "$b" reads_all)" "$(status "$b" after)"
  done
done
echo "wall time per file less the startup (ms)"
printf '%-6s %10s %10s %10s %8s %8s\n' batch before "reads all" after before/ reads/
for b in "${batches[@]}"; do
  [ "$b" = startup ] && continue
  mb=$(less_startup "$b" before 3) mr=$(less_startup "$b" reads_all 3) ma=$(less_startup "$b" after 3)
  printf '%-6s %10.2f %10.2f %10.2f %8.2f %8.2f\n' "$b" "$(echo "$mb / 1000" | bc -l)" \
    "$(echo "$mr / 1000" | bc -l)" "$(echo "$ma / 1000" | bc -l)" "$(echo "$mb / $ma" | bc -l)" \
    "$(echo "$mr / $ma" | bc -l)"
done

if [ ${#run[@]} -eq 0 ] && [ -x "$after/bench/bench_decode" ]; then
  list=$(printf '%s:' "${all[@]/#/$work/audio/}")
  for frames in 294246 147123; do
    read -r ms cpu < <(FPW_BENCH_FRAMES=$frames FPW_BENCH_PLUGIN="$work/reads_all/Plugin/$plugin" \
      FPW_BENCH_FILES="$list" "$after/bench/bench_decode" --benchmark_filter=BM_DecodeThroughPlugin \
      --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null | awk -F, '/_median"/ {print $3, $4}')
    printf 'decoding alone (this build), first %s frames of the 50 files: %.2f ms wall, %.2f ms CPU per file\n' \
      "$frames" "$(echo "$ms / ${#all[@]}" | bc -l)" "$(echo "$cpu / ${#all[@]}" | bc -l)"
  done
fi
