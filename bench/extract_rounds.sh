#!/usr/bin/env bash
# The analysis of one file (extract_timing) of several builds in
# alternation, round after round, so that a drifting clock weighs on every
# build alike: per round each program runs `reps` times per case; at the end
# the median over the rounds of each program's median, per case, in ms.
# A program whose name ends in .exe runs under wine.
#   bench/extract_rounds.sh ROUNDS REPS 'LABEL=PROGRAM [ARGS...]' ...
#   e.g. bench/extract_rounds.sh 5 7 'before=/tmp/old/extract_timing' \
#          'after=build/native/bench/extract_timing best'
# Pin it (taskset -c N) for steadier figures.
set -euo pipefail
rounds=$1
reps=$2
shift 2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
labels=()
for entry in "$@"; do labels+=("${entry%%=*}"); done
for r in $(seq "$rounds"); do
  i=0
  for entry in "$@"; do
    read -r -a cmd <<<"${entry#*=}"
    prog=${cmd[0]}
    args=("${cmd[@]:1}")
    # extract_timing takes the lane set first, then the repetitions.
    [ ${#args[@]} -eq 0 ] && args=(best)
    run=("$prog" "${args[0]}" "$reps")
    # Programs built before the lane set could be chosen take only reps.
    if [ "${args[0]}" = - ]; then run=("$prog" "$reps"); fi
    case $prog in *.exe) run=(wine "${run[@]}") ;; esac
    "${run[@]}" 2>/dev/null | sed -n 's/^rate *\([0-9]*\) channels \([0-9]\): median \([0-9.]*\).*/\1x\2 \3/p' \
      >"$out/$i.$r"
    i=$((i + 1))
  done
done
printf '%-12s' case
for l in "${labels[@]}"; do printf ' %12s' "$l"; done
echo
for c in $(cut -d' ' -f1 "$out/0.1"); do
  printf '%-12s' "$c"
  for i in "${!labels[@]}"; do
    printf ' %12s' "$(cat "$out/$i".* | awk -v c="$c" '$1 == c { print $2 }' | sort -n |
      awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
  done
  echo
done
