#!/usr/bin/env bash
# Installs what the build and tests need (Debian, as root or with sudo),
# builds the native and the 32-bit Windows builds, and runs every test.
#   ./run-tests.sh            everything
#   FPW_SKIP_INSTALL=1 ...    skip the package check
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

# What the programs need (tools/packages-build.txt, as quickstart.sh), and
# what only the tests and the Windows build need.
test_packages=(
  git googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686 wine wine32:i386
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  ffmpeg sox lame twolame flac opus-tools vorbis-tools musepack-tools
  clang libclang-rt-14-dev valgrind
  tcl libssl-dev openssl perl
  postgresql postgresql-contrib pgbouncer
  chromium python3 time
  qemu-user debootstrap
)
[ "${FPW_SKIP_INSTALL:-0}" = 1 ] ||
  "$top/tools/install-packages.sh" -f "$top/tools/packages-build.txt" "${test_packages[@]}"

status=0

# The README's quick start on a fresh system: a minimal Debian root with
# debootstrap (cached in ~/.cache/fpworker/debootstrap), a clone of HEAD in
# it, ./quickstart.sh run there, and what it built checked.  Exit 77: the
# machine cannot make such a root (not root, no namespaces).
echo "== quick start on a fresh Debian root"
"$top/tools/check-quickstart.sh" || { rc=$?; [ $rc -eq 77 ] || status=1; }

# The first configure of each build also builds the plugin's minimal static
# FFmpeg from Debian's source package (cmake/ffmpeg/build-ffmpeg.sh), once per
# version and configuration, into ~/.cache/fpworker/ffmpeg; the Windows
# build's static SQLite comes the same way from Debian's sqlite3 source
# (cmake/sqlite/build-sqlite.sh, which needs tclsh) into
# ~/.cache/fpworker/sqlite.  Both fetch the source through apt with deb-src
# entries of their own, made from the machine's binary entries.
echo "== native build"
# The native format table compares the Windows build with itself, under wine.
cmake -S "$top" -B "$top/build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFPW_WIN32_BUILD_DIR="$top/build/win32" >/dev/null
ninja -C "$top/build/native" -j "$jobs"

echo "== 32-bit Windows build"
cmake -S "$top" -B "$top/build/win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-i686.cmake" >/dev/null
ninja -C "$top/build/win32" -j "$jobs"

export WINEDEBUG=-all
# Create the wine prefix, then keep one wine server alive for the native
# format table and the whole Windows run, so that no test waits for wine to
# start and shut down.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

echo "== native tests"
ctest --test-dir "$top/build/native" -j "$jobs" --output-on-failure \
  --output-junit "$top/build/native/ctest-junit.xml" || status=1
echo "== 32-bit Windows tests (wine)"
# A test that fails is run once more: under load, wine now and then crashes
# a program as it exits after its test has passed.  A real failure fails
# both times.
ctest --test-dir "$top/build/win32" -j "$jobs" --output-on-failure --repeat until-pass:2 \
  --output-junit "$top/build/win32/ctest-junit.xml" || status=1
wineserver -k || true

# --- Reliability: the whole native suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzz target
# (fuzz/README.md).
echo "== sanitizer build (ASan + UBSan)"
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$top" -B "$top/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFPW_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san -DFPW_KEEP_LIBRARIES_MAPPED" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" \
  -DCMAKE_MODULE_LINKER_FLAGS="$san" >/dev/null
ninja -C "$top/build/asan" -j "$jobs"
echo "== sanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$top/build/asan" -j "$jobs" --output-on-failure \
  --output-junit "$top/build/asan/ctest-junit.xml" || status=1
echo "== fuzzing (short run)"
FPW_FUZZ_BUILD="$top/build/fuzz" "$top/fuzz/run.sh" || status=1

# Every skip, with its reason; a skip for anything but the machine (root, no
# process-id namespaces, no access lists, an encoder not installed) fails.
echo "== skipped tests"
"$top/tools/ctest-skips.sh" native="$top/build/native/ctest-junit.xml" \
  win32="$top/build/win32/ctest-junit.xml" asan="$top/build/asan/ctest-junit.xml" || status=1

if [ $status -eq 0 ]; then echo "== all tests passed"; else echo "== some tests FAILED"; fi
exit $status
