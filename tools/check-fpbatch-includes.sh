#!/bin/sh
# Checks that fpbatch's folders include only the folders below them:
#   text/     only text/ (UTF-8, for every folder above store/)
#   match/    only match/ (and of the worker only values_per_record.h)
#   store/    only store/ and match/ (and values_per_record.h)
#   import/   not output/, run/, cli/ or commands/
#   output/   not run/, cli/ or commands/
#   run/      not output/, cli/ or commands/
#   cli/      not commands/
# that no folder includes a file of the top level (fpbatch.cpp and
# command_table.*: main and the command table, which may include anything),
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
  # The files of the top level, as a pattern: "^(fpbatch\.cpp)$".
  top=''
  for file in "$root"/*.h "$root"/*.cpp; do
    [ -f "$file" ] || continue
    name=$(basename "$file" | sed 's/\./\\./g')
    top="${top:+$top|}$name"
  done
  find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) | sort | while IFS= read -r file; do
    # The folder under root, for a file in one of its folders too
    # (store/sqlite/); none for a file of the top level.
    folder=${file#"$root"/}
    case $folder in
      */*) folder=${folder%%/*} ;;
      *) folder='' ;;
    esac
    case $folder in
      '') forbidden='' ;;
      text) forbidden='^(match|store|import|output|run|cli|commands|batch|decoder|exchange|fft|fingerprint|platform)/' ;;
      match) forbidden='^(text|store|import|output|run|cli|commands|batch|decoder|exchange|fft|fingerprint|platform)/' ;;
      store) forbidden='^(text|import|output|run|cli|commands|batch|decoder|exchange|fft|fingerprint|platform)/' ;;
      import) forbidden='^(output|run|cli|commands)/' ;;
      output) forbidden='^(run|cli|commands)/' ;;
      run) forbidden='^(output|cli|commands)/' ;;
      cli) forbidden='^commands/' ;;
      *) forbidden='' ;;
    esac
    if [ -n "$folder" ] && [ -n "$top" ]; then
      forbidden="${forbidden:+$forbidden|}^(fpbatch/)?($top)\$"
    fi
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
  mkdir -p "$work/text" "$work/match" "$work/store/sqlite" "$work/store/postgres" "$work/import" "$work/output" "$work/run" "$work/cli" "$work/commands"
  printf '#include "text/utf8.h"\n#include <string>\n' >"$work/text/ok.cpp"
  printf '#include "match/lookup.h"\n#include "fingerprint/values_per_record.h"\n#include <vector>\n' >"$work/match/ok.cpp"
  printf '#include "store/rows.h"\n#include "match/lookup.h"\n#include "fingerprint/values_per_record.h"\n' >"$work/store/sqlite/ok.cpp"
  printf '#include "store/store.h"\n#include "store/sync.h"\n#include <map>\n' >"$work/store/ok.cpp"
  printf '#include "match/outcome.h"\n#include "text/utf8.h"\n#include <nlohmann/json.hpp>\n' >"$work/import/ok.cpp"
  printf '#include "store/store.h"\n#include "import/prints_jsonl.h"\n#include "batch/batch_file.h"\n' >"$work/run/ok.cpp"
  printf '#include "store/store.h"\n#include "import/prints_jsonl.h"\n#include "output/csv.h"\n#include "text/utf8.h"\n' >"$work/output/ok.cpp"
  printf '#include "run/runner.h"\n#include "output/csv.h"\n#include "output/text.h"\n#include "cli/arguments.h"\n' >"$work/cli/ok.cpp"
  printf '#include "commands/commands.h"\n#include "output/text.h"\n#include "run/runner.h"\n' >"$work/commands/ok.cpp"
  printf '#include "commands/commands.h"\n#include "output/text.h"\n#include "run/diagnose.h"\n#include "store/store_location.h"\n#include "platform/host.h"\n#include "fpbatch/command_table.h"\n' >"$work/fpbatch.cpp"
  printf '#include "commands/commands.h"\n#include "cli/options.h"\n' >"$work/command_table.h"
  check "$work" || { echo "self-test: a correct tree was refused"; return 1; }
  for wrong in 'match/k.h:#include "store/store.h"' 'store/l.cpp:#include "output/json.h"' \
               'store/sqlite/m.cpp:#include "cli/arguments.h"' 'store/o.cpp:#include "import/json_reader.h"' 'store/postgres/n.cpp:#include "../run/paths.h"' \
               'match/a.h:#include "run/runner.h"' 'match/b.cpp:#  include <cli/arguments.h>' 'match/e.h:#include "output/text.h"' \
               'match/c.cpp:#include "fingerprint/extract.h"' 'match/d.cpp:#include "platform/host.h"' \
               'import/e.cpp:#include "run/paths.h"' 'import/f.h:#include "output/json.h"' 'import/g.cpp:#include "cli/arguments.h"' \
               'output/i.cpp:#include "run/paths.h"' 'output/j.h:#include "cli/arguments.h"' 'run/f.cpp:#include "commands/commands.h"' \
               'run/g.h:#include "cli/arguments.h"' 'run/h.cpp:#include "../cli/arguments.h"' 'run/i.cpp:#include "output/text.h"' \
               'cli/k.cpp:#include "commands/commands.h"' 'cli/l.h:#include <commands/store_commands.h>' \
               'import/m.cpp:#include "commands/commands.h"' 'output/n.h:#include "commands/commands.h"' \
               'commands/o.cpp:#include "fpbatch.cpp"' 'commands/x.cpp:#include "fpbatch/command_table.h"' 'cli/p.cpp:#include "fpbatch.cpp"' 'match/q.h:#include "fpbatch.cpp"' 'store/sqlite/r.cpp:#include "fpbatch.cpp"' \
               'match/s.h:#include "output/csv.h"' 'store/t.cpp:#include "output/csv.h"' \
               'match/t.cpp:#include "text/utf8.h"' 'store/sqlite/u.cpp:#include "text/utf8.h"' \
               'store/u.h:#include "commands/commands.h"' 'store/v.cpp:#include "platform/host.h"' \
               'store/w.cpp:#include "run/paths.h"' \
               'text/x.h:#include "match/fingerprint.h"' 'text/y.cpp:#include "output/json.h"' \
               'text/z.cpp:#include "output/escape.h"' 'text/v.h:#include "import/json_reader.h"' 'text/w.cpp:#include "platform/host.h"' \
               'main.cpp:#include "../src/batch/runner.h"'; do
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
