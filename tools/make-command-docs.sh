#!/bin/sh
# Keeps the option blocks of the command pages (docs/commands/NAME.md) equal
# to what fpbatch prints for 'fpbatch help NAME'.  A page holds its block
# between two marker lines, the prose around them is the page's own:
#   <!-- fpbatch help NAME -->
#   ```
#   ...the output of 'fpbatch help NAME'...
#   ```
#   <!-- end -->
#   tools/make-command-docs.sh FPBATCH DOCS_DIR           rewrites every block
#   tools/make-command-docs.sh --check FPBATCH DOCS_DIR   changes nothing; names
#                                                         each page whose block
#                                                         differs; exit 1 if any
# Every command that 'fpbatch --help' lists (but help) must have its page.
# The test suite runs the check (tests/fpbatch/CMakeLists.txt).
set -eu

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 [--check] FPBATCH DOCS_DIR" >&2
  exit 2
fi
fpbatch=$1
pages=$2/commands

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The commands 'fpbatch --help' lists, one per line: "  fpbatch NAME ...".
"$fpbatch" --help | sed -n -E 's/^  fpbatch ([a-z]+).*/\1/p' | sort -u |
  { grep -v -x help || true; } > "$work/commands"
if [ ! -s "$work/commands" ]; then
  echo "make-command-docs: '$fpbatch --help' lists no command" >&2
  exit 3
fi

# Writes the page $1 with the block of every marker pair holding the help of
# its command, to standard output.
render() {
  awk -v fpbatch="$fpbatch" -v work="$work" '
    /^<!-- fpbatch help [a-z]+ -->$/ {
      print
      name = $4
      help = work "/help-" name
      if (system("\"" fpbatch "\" help " name " > \"" help "\"") != 0) {
        print "make-command-docs: fpbatch help " name " failed" > "/dev/stderr"
        exit 3
      }
      print "```"
      while ((getline line < help) > 0) print line
      close(help)
      print "```"
      inside = 1
      next
    }
    /^<!-- end -->$/ && inside { inside = 0; print; next }
    !inside { print }
    END { if (inside) { print "make-command-docs: a block has no end marker" > "/dev/stderr"; exit 3 } }
  ' "$1"
}

status=0
while read -r name; do
  page=$pages/$name.md
  if [ ! -f "$page" ]; then
    echo "$page: missing (fpbatch has the command '$name')" >&2
    status=1
    continue
  fi
  if ! grep -q -x "<!-- fpbatch help $name -->" "$page"; then
    echo "$page: has no block '<!-- fpbatch help $name -->'" >&2
    status=1
    continue
  fi
  render "$page" > "$work/page"
  if cmp -s "$page" "$work/page"; then
    continue
  fi
  if [ $check = 1 ]; then
    echo "$page: the options differ from 'fpbatch help $name'" \
         "(tools/make-command-docs.sh FPBATCH docs writes them)" >&2
    diff -u "$page" "$work/page" | head -n 20 >&2 || true
    status=1
  else
    cp "$work/page" "$page"
    echo "wrote $page"
  fi
done < "$work/commands"
exit $status
