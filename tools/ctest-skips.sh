#!/usr/bin/env bash
# Lists the tests that skipped in one or more CTest JUnit reports
# (ctest --output-junit FILE) with the reason each gave, and fails when a
# reason is not one of the machine's: running as root, no process-id
# namespaces, a file system without access lists, an encoder that is not
# installed.  A test that skips for any other reason (a feature that stopped
# working, say) would otherwise leave the test command green.
#   tools/ctest-skips.sh LABEL=REPORT.xml ...
set -euo pipefail

allowed='\broot\b|namespace|access list|\bencoder'
status=0
for arg in "$@"; do
  label=${arg%%=*} report=${arg#*=}
  [ -f "$report" ] || { echo "ctest-skips: no report $report" >&2; status=1; continue; }
  # One line per skipped test: its name, a tab, the text gtest printed
  # after "Skipped" (the reason), or nothing when there was none.
  while IFS=$'\t' read -r name reason; do
    if [ -n "$reason" ] && printf '%s\n' "$reason" | grep -Eqi "$allowed"; then
      echo "  skipped ($label): $name: $reason"
    else
      echo "  SKIPPED WITHOUT A MACHINE REASON ($label): $name: ${reason:-no reason given}"
      status=1
    fi
  done < <(awk '
    /<testcase / {
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
      skipped = ($0 ~ /status="notrun"/); want = 0; reason = ""
    }
    skipped && want == 1 && reason == "" { reason = $0 }
    skipped && /: Skipped$/ { want = 1 }
    /<\/testcase>/ { if (skipped) printf "%s\t%s\n", name, reason; skipped = 0; want = 0 }
  ' "$report")
done
exit $status
