#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing
# (as root, or through sudo).  "-f FILE" names the packages listed in FILE,
# one a line ('#' starts a comment).  A package of the i386 architecture
# adds that architecture first.
#
#   tools/install-packages.sh [-f FILE]... [PACKAGE]...
set -euo pipefail

names=()
while [ $# -gt 0 ]; do
  if [ "$1" = -f ]; then
    [ $# -ge 2 ] || { echo "install-packages.sh: -f needs a file" >&2; exit 2; }
    while read -r p; do [ -n "$p" ] && names+=("$p"); done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$2")
    shift 2
  else
    names+=("$1")
    shift
  fi
done
set -- "${names[@]}"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if printf '%s\n' "$@" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  as_root apt-get update -q
fi

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "== installing: ${missing[*]}"
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
