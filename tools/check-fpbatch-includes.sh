#!/bin/sh
# Checks that fpbatch's folders include only the folders below them:
#   library/  only library/ (and of the worker only values_per_record.h)
#   store/    only library/ and store/
#   json/     not run/, cli/ or commands/
#   report/   not run/, cli/ or commands/
#   run/      not cli/ or commands/
# and that nothing in fpbatch/ reaches another folder by "../".
#   tools/check-fpbatch-includes.sh FPBATCH_FOLDER   prints each include that
#                                                     breaks a rule; exit 1 if any
#   tools/check-fpbatch-includes.sh --self-test      shows that a wrong include fails
# The test suite runs both (tests/fpbatch/CMakeLists.txt).
set -eu

# Prints "file:line: #include ...: why" for every include under the folder
# root (fpbatch/) that breaks a rule.
violations() {
  root=$1
  for file in "$root"/*/*.h "$root"/*/*.cpp; do
    [ -f "$file" ] || continue
    folder=$(basename "$(dirname "$file")")
    case $folder in
      library) forbidden='^(store|json|report|run|cli|commands|batch|decoder|exchange|fft|fingerprint|platform)/' ;;
      store) forbidden='^(json|report|run|cli|commands|batch|decoder|exchange|fft|fingerprint|platform)/' ;;
      json | report) forbidden='^(run|cli|commands)/' ;;
      run) forbidden='^(cli|commands)/' ;;
      *) forbidden='' ;;
    esac
    # Each #include "..." or <...> as "line:target".
    grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" |
      sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1:\2/' |
      while IFS=: read -r number target; do
        case $target in
          *../*) echo "${file#"$root"/}:$number: #include \"$target\": reaches another folder by \"..\"" ;;
          fingerprint/values_per_record.h) ;;
          *) if [ -n "$forbidden" ] && printf '%s\n' "$target" | grep -q -E "$forbidden"; then
               echo "${file#"$root"/}:$number: #include \"$target\": $folder/ must not include it"
             fi ;;
        esac
      done
  done
}

check() {
  found=$(violations "$1")
  [ -z "$found" ] && return 0
  printf '%s\n' "$found"
  return 1
}

self_test() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/library" "$work/store" "$work/json" "$work/report" "$work/run" "$work/cli" "$work/commands"
  printf '#include "library/store.h"\n#include "fingerprint/values_per_record.h"\n#include <vector>\n' >"$work/library/ok.cpp"
  printf '#include "library/store.h"\n#include "store/sync.h"\n#include <map>\n' >"$work/store/ok.cpp"
  printf '#include "library/store.h"\n#include "store/sync.h"\n#include "json/json.h"\n#include "batch/batch_file.h"\n' >"$work/run/ok.cpp"
  printf '#include "library/store.h"\n#include "json/json.h"\n#include "report/csv.h"\n' >"$work/report/ok.cpp"
  printf '#include "run/runner.h"\n#include "commands/commands.h"\n' >"$work/cli/ok.cpp"
  check "$work" || { echo "self-test: a correct tree was refused"; return 1; }
  for wrong in 'library/a.h:#include "run/runner.h"' 'library/b.cpp:#  include <cli/arguments.h>' \
               'library/c.cpp:#include "fingerprint/extract.h"' 'library/d.cpp:#include "platform/host.h"' \
               'library/k.cpp:#include "store/sync.h"' 'library/l.h:#include "report/csv.h"' \
               'store/m.cpp:#include "run/paths.h"' 'store/n.h:#include "json/json.h"' 'store/o.cpp:#include "report/csv.h"' \
               'store/p.cpp:#include "cli/format.h"' 'store/q.h:#include "commands/commands.h"' \
               'store/r.cpp:#include "platform/host.h"' 'store/s.cpp:#include "../run/paths.h"' \
               'json/e.cpp:#include "run/paths.h"' 'report/i.cpp:#include "run/paths.h"' 'report/j.h:#include "cli/format.h"' 'run/f.cpp:#include "commands/commands.h"' \
               'run/g.h:#include "cli/format.h"' 'run/h.cpp:#include "../cli/format.h"'; do
    name=${wrong%%:*}
    printf '%s\n' "${wrong#*:}" >"$work/$name"
    if check "$work" >/dev/null; then
      echo "self-test: not refused: $name: ${wrong#*:}"
      return 1
    fi
    rm "$work/$name"
  done
  echo "self-test: every wrong include was found"
}

case ${1:-} in
  --self-test) self_test ;;
  '') echo "usage: $0 FPBATCH_FOLDER | --self-test" >&2; exit 2 ;;
  *) check "$1" && echo "fpbatch includes follow the layers" ;;
esac
