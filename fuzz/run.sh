#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each of them from its seed
# corpus in fuzz/corpus/<target>/.
#   fuzz/run.sh                  short run, about a minute in all (the test command's)
#   fuzz/run.sh --long           30 minutes per target
#   fuzz/run.sh --long 7200      that many seconds per target
#   fuzz/run.sh [..] TARGET...   only these targets (batch_file, exchange_line,
#                                wav_header, wav_plugin, ffmpeg_plugin)
# Environment: FPW_FUZZ_BUILD (build folder, default build/fuzz),
# FPW_FUZZ_JOBS (parallel fuzzing processes per target in long runs,
# default: the number of processors).
# The corpus a run grows is kept in <build>/corpus/<target>/ (the seeds in
# the repository stay as they are); crashes, hangs and leaks are written to
# <build>/findings/<target>/ and make the script fail.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${FPW_FUZZ_BUILD:-$top/build/fuzz}

mode=short
seconds=
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --long) mode=long; if [[ ${2:-} =~ ^[0-9]+$ ]]; then seconds=$2; shift; fi ;;
    --short) mode=short ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

# Several runs may share the build folder: one configures and builds at a time.
mkdir -p "$build"
exec 9>"$build/.build-lock"
flock 9
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$build" >/dev/null
flock -u 9

# Seconds of a short run per target; the FFmpeg plugin is the slowest and
# the richest, so it gets the most.
declare -A short_seconds=([batch_file]=8 [exchange_line]=8 [wav_header]=8 [wav_plugin]=10 [ffmpeg_plugin]=26)
declare -A max_len=([batch_file]=20000 [exchange_line]=8192 [wav_header]=4096 [wav_plugin]=4096 [ffmpeg_plugin]=16384)
[ ${#targets[@]} -gt 0 ] || targets=(batch_file exchange_line wav_header wav_plugin ffmpeg_plugin)

# Scratch files of the targets live on a RAM disk when there is one.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

status=0
for t in "${targets[@]}"; do
  exe=$build/fuzz_$t
  if [ ! -x "$exe" ]; then echo "== fuzz $t: not built (its sources are missing), skipped"; continue; fi
  corpus=$build/corpus/$t
  findings=$build/findings/$t
  mkdir -p "$corpus" "$findings"
  if [ $mode = short ]; then
    time=${short_seconds[$t]}
    extra=()
  else
    time=${seconds:-1800}
    jobs=${FPW_FUZZ_JOBS:-$(nproc)}
    extra=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  log=$build/$t.log
  echo "== fuzz $t: $time s"
  if "$exe" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$t]}" \
       -print_final_stats=1 -artifact_prefix="$findings/" "${extra[@]}" \
       "$corpus" "$here/corpus/$t" >"$log" 2>&1; then
    result=clean
  else
    result=FAILED
    status=1
  fi
  # Executions: the final statistics of a short run, the last status line
  # of a forking long run.
  execs=$( (grep -E '^stat::number_of_executed_units:' "$log" || true) | awk '{s+=$2} END {print s+0}')
  [ "$execs" != 0 ] || execs=$( (grep -oE '^#[0-9]+' "$log" || true) | tail -1 | tr -d '#')
  found=$(find "$findings" -type f | wc -l)
  # Long runs go on past a finding; any file in findings/ fails the run.
  if [ "$found" -gt 0 ]; then result=FAILED; status=1; fi
  echo "   $result: ${execs:-?} executions, corpus $(find "$corpus" -type f | wc -l) files, $found finding(s) in $findings"
  if [ $result = FAILED ]; then grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$log" | head -20 || true; fi
done
exit $status
