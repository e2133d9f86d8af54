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
# target and the compiler's version: changing any of them builds a new
# entry; an existing entry is reused without network or compiler.  Builds of one entry by
# several processes at once wait for each other.
#
# Environment:
#   FPW_CACHE_DIR        cache root (default ${XDG_CACHE_HOME:-~/.cache}/fpworker)
#   FPW_FFMPEG_VERSION   Debian source version (default: the version of the
#                        installed libavcodec-dev, else the newest source)
#   FPW_FFMPEG_JOBS      parallel compile jobs (default: nproc, at most 8)
#
# The source comes through apt with a private configuration: the machine's
# own binary package entries (deb822 .sources and one-line .list files)
# turned into deb-src entries, with package lists kept in the cache, so the
# system's apt configuration is left as it is and no root is needed.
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

cache=${FPW_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/fpworker}/ffmpeg
mkdir -p "$cache"

log() { echo "build-ffmpeg.sh: $*" >&2; }

apt_dir=$cache/apt
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o Dir::State::status=/var/lib/dpkg/status -o Debug::NoLocking=1
          -o APT::Sandbox::User=root
          -o Acquire::AllowInsecureRepositories=false
          -o Acquire::AllowDowngradeToInsecureRepositories=false)

# deb-src entries from the machine's own binary package entries.  An entry's
# "trusted" option is dropped: the source must pass apt's signature check
# (see the download below) whatever the machine allows for its binaries.
write_source_entries() {
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    sed -E -e 's/^Types:.*/Types: deb-src/' -e '/^Trusted:/Id' "$f" > "$apt_dir/sources/$n-$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    sed -nE -e 's/[[:space:]]*trusted=[^][:space:]]*//Ig' -e 's/\[[[:space:]]*\]//' \
        -e 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" > "$apt_dir/sources/$n-$(basename "$f")"
  done
  [ $n -gt 0 ] || { log "no apt sources found in /etc/apt"; exit 1; }
}

apt_updated=0
apt_update() {
  [ $apt_updated = 1 ] && return
  write_source_entries
  apt-get -q "${apt_opts[@]}" update >&2
  apt_updated=1
}

version=${FPW_FFMPEG_VERSION:-}
if [ -z "$version" ]; then
  version=$(dpkg-query -W -f='${Version}' libavcodec-dev 2>/dev/null || true)
fi
if [ -z "$version" ]; then
  apt_update
  version=$(apt-cache "${apt_opts[@]}" showsrc ffmpeg | sed -n 's/^Version: //p' | sort -V | tail -1)
  [ -n "$version" ] || { log "no source package for ffmpeg"; exit 1; }
fi
upstream=${version#*:}
upstream=${upstream%-*}

key=$( { cat "$script" "$components"; echo "$target"; "$cc" --version | head -1; } | sha256sum | cut -c1-12)
name=${version//:/_}-$target-$key
prefix=$cache/$name

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

exec 9>"$cache/.lock-$name"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# Source: fetched and unpacked once per version (Debian's patches applied).
# No colon (the epoch) in the path: make reads it as a rule.
src=$cache/src/ffmpeg-${version//:/_}
exec 8>"$cache/.lock-src"
flock 8
if [ ! -f "$src/.complete" ]; then
  log "fetching Debian's source of ffmpeg $version"
  apt_update
  rm -rf "$src" "$src.tmp"
  mkdir -p "$src.tmp/dl"
  # apt checks every downloaded file (.dsc, orig and debian tarballs)
  # against the checksums of the Sources index, and accepts that index only
  # from a Release file signed by a key the entry trusts (Signed-By or the
  # system's keyrings); a mismatch or an unsigned archive ends the download
  # with an error.  So the files are verified when they arrive, and
  # dpkg-source skips its own checks (--no-check): the .dsc's signature
  # would need the uploaders' keyrings, which the machine need not have.
  (cd "$src.tmp/dl" && apt-get -q "${apt_opts[@]}" --download-only source "ffmpeg=$version" >&2)
  (cd "$src.tmp/dl" && dpkg-source --no-check -x ./*.dsc ../tree >&2)
  mv "$src.tmp/tree" "$src"
  rm -rf "$src.tmp"
  touch "$src/.complete"
fi
flock -u 8

jobs=${FPW_FFMPEG_JOBS:-$(nproc)}
[ -n "${FPW_FFMPEG_JOBS:-}" ] || [ "$jobs" -le 8 ] || jobs=8

log "building FFmpeg $upstream for $target into $prefix ($jobs jobs)"
build=$(mktemp -d "$cache/build-$name.XXXXXX")
trap 'rm -rf "$build" "$prefix.tmp"' EXIT
rm -rf "$prefix.tmp"
(
  cd "$build"
  "$src/configure" --prefix="$prefix.tmp" --cc="$cc" "${configure_args[@]}" >configure.log 2>&1 ||
    { tail -40 configure.log ffbuild/config.log >&2; exit 1; }
  nice make -j "$jobs" >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
  make install >install.log 2>&1 || { tail -40 install.log >&2; exit 1; }
)
cp "$src/COPYING.LGPLv2.1" "$src/LICENSE.md" "$prefix.tmp/"
printf '%s\n' "ffmpeg $version ($target)" "configure ${configure_args[*]}" > "$prefix.tmp/configuration.txt"
# The pkg-config files name the temporary prefix.
sed -i "s|$prefix.tmp|$prefix|g" "$prefix.tmp"/lib/pkgconfig/*.pc
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
touch "$prefix/.complete"
log "done"
echo "$prefix"
