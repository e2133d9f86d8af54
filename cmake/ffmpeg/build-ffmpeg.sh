#!/usr/bin/env bash
# Builds the minimal static FFmpeg of the in_ffaudio plugin from Debian's own
# source package, once per FFmpeg version and configuration, into a cache
# outside the source tree, and prints the installed prefix (include/, lib/,
# COPYING.LGPLv2.1) on its last line.
#
#   cmake/ffmpeg/build-ffmpeg.sh native|win32
#
# The cache entry is named <version>-<target>-<key>, where <key> is a hash
# of this script and components.txt (together the whole configuration), the
# target and the compiler's version (cmake/debian-source.sh keeps the cache
# and fetches the source).
#
# Environment:
#   FPW_CACHE_DIR        cache root (default ${XDG_CACHE_HOME:-~/.cache}/fpworker)
#   FPW_FFMPEG_VERSION   Debian source version (default: the version of the
#                        installed libavcodec-dev, else the newest source)
#   FPW_FFMPEG_JOBS      parallel compile jobs (default: FPW_BUILD_JOBS, else
#                        nproc, at most 8)
set -euo pipefail

target=${1:?usage: build-ffmpeg.sh native|win32}
script=$(readlink -f "$0")

case $target in
  native)
    cc=${FPW_FFMPEG_CC:-gcc}
    cross=()
    # -fPIC: the libraries end up inside a shared object.
    extra_cflags="-ffp-contract=off -fno-fast-math"
    pic=(--enable-pic)
    ;;
  win32)
    cc=i686-w64-mingw32-gcc-posix
    cross=(--enable-cross-compile --target-os=mingw32 --arch=x86 --cpu=i686
           --cross-prefix=i686-w64-mingw32-)
    # SSE2 arithmetic as in the rest of the 32-bit build: x87 extended
    # precision would round the float decoders' C code differently from the
    # x86-64 build.  The stack is realigned at every entry, as the plugin is
    # called on threads Windows aligns to 4 bytes only.
    extra_cflags="-ffp-contract=off -fno-fast-math -msse2 -mfpmath=sse -mstackrealign"
    pic=()
    ;;
  *) echo "build-ffmpeg.sh: unknown target '$target' (native or win32)" >&2; exit 2 ;;
esac

# What the plugin decodes: components.txt beside this script.
components=$(dirname "$script")/components.txt
list_of() { sed -n "s/^$1:[[:space:]]*//p" "$components"; }
read -r -a demuxers <<<"$(list_of demuxers)"
read -r -a decoders <<<"$(list_of decoders)"
read -r -a parsers <<<"$(list_of parsers)"

configure_args=(
  --disable-everything --disable-autodetect
  --enable-static --disable-shared
  --disable-programs --disable-doc --disable-debug
  --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc
  --disable-network --disable-pthreads --disable-w32threads --disable-os2threads
  --enable-avformat --enable-avcodec --enable-swresample --enable-avutil
  --enable-protocol=file
  "${pic[@]}" "${cross[@]}"
  --extra-cflags="$extra_cflags"
)
for d in "${demuxers[@]}"; do configure_args+=(--enable-demuxer="$d"); done
for d in "${decoders[@]}"; do configure_args+=(--enable-decoder="$d"); done
for p in "${parsers[@]}"; do configure_args+=(--enable-parser="$p"); done

# shellcheck source=../debian-source.sh
source "$(dirname "$script")/../debian-source.sh"
debsrc_init ffmpeg
debsrc_need make nasm "$cc"

version=${FPW_FFMPEG_VERSION:-}
[ -n "$version" ] || { debsrc_version ffmpeg libavcodec-dev; version=$DEBSRC_VERSION; }
upstream=${version#*:}
upstream=${upstream%-*}

debsrc_entry "$version-$target" "$script" "$components" "$target" "$("$cc" --version | head -1)"
debsrc_fetch ffmpeg "$version"
src=$DEBSRC_SRC
jobs=${FPW_FFMPEG_JOBS:-$(debsrc_jobs)}

debsrc_log "building FFmpeg $upstream for $target into $DEBSRC_PREFIX ($jobs jobs)"
debsrc_build_dir
(
  cd "$DEBSRC_BUILD"
  "$src/configure" --prefix="$DEBSRC_STAGE" --cc="$cc" "${configure_args[@]}" >configure.log 2>&1 ||
    { tail -40 configure.log ffbuild/config.log >&2; exit 1; }
  debsrc_step make.log nice make -j "$jobs"
  debsrc_step install.log make install
)
cp "$src/COPYING.LGPLv2.1" "$src/LICENSE.md" "$DEBSRC_STAGE/"
printf '%s\n' "ffmpeg $version ($target)" "configure ${configure_args[*]}" > "$DEBSRC_STAGE/configuration.txt"
# The pkg-config files name the temporary prefix.
sed -i "s|$DEBSRC_STAGE|$DEBSRC_PREFIX|g" "$DEBSRC_STAGE"/lib/pkgconfig/*.pc
debsrc_done
