#!/usr/bin/env bash
# Checks that the configure never drops a feature without a word: with each
# library of a feature hidden from CMake, the configure must stop and name
# the Debian package that brings it (and, for an optional feature, the
# option that leaves it out); with the option given, it must succeed.
#
#   tools/check-configure.sh SOURCE_DIR
#
# Each case configures a small build (no plugin, tests or benchmarks) in a
# temporary folder.  The test suite runs it (tests/CMakeLists.txt).
set -euo pipefail

src=${1:?usage: check-configure.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
base=(-G Ninja -DFPW_BUILD_TESTS=OFF -DFPW_BUILD_BENCH=OFF -DFPW_BUILD_FFMPEG_PLUGIN=OFF)
failures=0

# configure NAME ENV CMAKE-ARGS...: the exit code and output of one configure.
configure() {
  local name=$1 env=$2
  shift 2
  rc=0
  env $env cmake -S "$src" -B "$work/$name" "${base[@]}" "$@" >"$work/$name.log" 2>&1 || rc=$?
  out=$(tr -s ' \n' ' ' <"$work/$name.log")
}

# case NAME ENV 'CMAKE-ARGS' PACKAGE OPTION: hidden library -> a stop naming
# PACKAGE and OPTION; the same with -DOPTION=OFF -> success.
expect_stop() {
  local name=$1 env=$2 args=$3 package=$4 option=$5
  # shellcheck disable=SC2086
  configure "$name" "$env" $args
  if [ "$rc" -eq 0 ]; then
    echo "FAILED: $name: the configure went on without the library"; failures=$((failures + 1))
  elif ! grep -q "install Debian's $package" <<<"$out"; then
    echo "FAILED: $name: the message does not name $package: $out"; failures=$((failures + 1))
  elif [ -n "$option" ] && ! grep -q -- "-D$option=OFF" <<<"$out"; then
    echo "FAILED: $name: the message does not name -D$option=OFF: $out"; failures=$((failures + 1))
  else
    echo "ok: $name stops, naming $package${option:+ and -D$option=OFF}"
  fi
  if [ -n "$option" ]; then
    rm -rf "${work:?}/$name"
    # shellcheck disable=SC2086
    configure "$name-off" "$env" $args "-D$option=OFF"
    if [ "$rc" -ne 0 ]; then
      echo "FAILED: $name: -D$option=OFF does not configure: $out"; failures=$((failures + 1))
    else
      echo "ok: $name with -D$option=OFF configures"
    fi
  fi
}

expect_stop png "" "-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON" "libpng-dev" FPW_WITH_PNG
expect_stop libpq "PKG_CONFIG_LIBDIR=$work/none" "" "libpq-dev" FPW_WITH_POSTGRESQL
expect_stop sqlite "" "-DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON" "libsqlite3-dev" ""
expect_stop json "" "-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON" "nlohmann-json3-dev" ""

# Everything there: every feature is in.
configure all ""
if [ "$rc" -ne 0 ] || ! grep -q "PNG" <<<"$out"; then
  echo "FAILED: the full configure: $out"; failures=$((failures + 1))
fi
grep -q "left out" <<<"$out" && { echo "FAILED: the full configure leaves something out: $out"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "every missing library stops the configure"
exit $((failures > 0))
