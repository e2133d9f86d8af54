#!/usr/bin/env bash
# Builds the static zlib and libpng of the 32-bit Windows fpbatch from
# Debian's own source packages (zlib, libpng1.6), once per version pair and
# configuration, into a cache outside the source tree, and prints the
# installed prefix (include/, lib/libpng16.a, lib/libz.a, LICENSE-*.txt,
# configuration.txt) on its last line.  Native builds link Debian's libpng
# and zlib of the same sources, so that both write the same bytes.
#
#   cmake/png/build-png.sh win32
#
# The cache entry is named <zlib version>-<libpng version>-<target>-<key>,
# where <key> is a hash of this script (the whole configuration), the target
# and the compiler's version (cmake/debian-source.sh keeps the cache and
# fetches the sources).
#
# Environment:
#   FPW_CACHE_DIR        cache root (default ${XDG_CACHE_HOME:-~/.cache}/fpworker)
#   FPW_ZLIB_VERSION     Debian source versions (default: those of the
#   FPW_LIBPNG_VERSION   installed zlib1g-dev and libpng-dev, else the newest)
set -euo pipefail

target=${1:?usage: build-png.sh win32}
script=$(readlink -f "$0")

# shellcheck source=../debian-source.sh
source "$(dirname "$script")/../debian-source.sh"

case $target in
  win32)
    debsrc_mingw
    host=$DEBSRC_HOST cc=$DEBSRC_CC target_cflags=$DEBSRC_CFLAGS
    ;;
  *) echo "build-png.sh: unknown target '$target' (win32)" >&2; exit 2 ;;
esac

debsrc_init png
debsrc_need make "$cc" "$host-ar" "$host-ranlib"

zlib_version=${FPW_ZLIB_VERSION:-}
[ -n "$zlib_version" ] || { debsrc_version zlib zlib1g-dev; zlib_version=$DEBSRC_VERSION; }
png_version=${FPW_LIBPNG_VERSION:-}
[ -n "$png_version" ] || { debsrc_version libpng1.6 libpng-dev; png_version=$DEBSRC_VERSION; }

debsrc_entry "zlib$zlib_version-libpng$png_version-$target" "$script" "$target" "$("$cc" --version | head -1)"
debsrc_fetch zlib "$zlib_version"
zlib_src=$DEBSRC_SRC
debsrc_fetch libpng1.6 "$png_version"
png_src=$DEBSRC_SRC
jobs=$(debsrc_jobs)

debsrc_log "building zlib $zlib_version and libpng $png_version for $target into $DEBSRC_PREFIX"
debsrc_build_dir
mkdir -p "$DEBSRC_STAGE/include" "$DEBSRC_STAGE/lib"
(
  # zlib's own makefiles are for Unix here (Debian's source leaves out the
  # Windows ones): its library is the C files below, compiled as Debian
  # compiles them for x86 (UNALIGNED_OK).
  mkdir "$DEBSRC_BUILD/zlib"
  cd "$DEBSRC_BUILD/zlib"
  objects=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
           trees uncompr zutil; do
    debsrc_step "$f.log" nice "$cc" $target_cflags -DUNALIGNED_OK -D_REENTRANT -I"$zlib_src" \
      -c "$zlib_src/$f.c" -o "$f.o"
    objects+=("$f.o")
  done
  "$host-ar" rcs "$DEBSRC_STAGE/lib/libz.a" "${objects[@]}"
  cp "$zlib_src/zlib.h" "$zlib_src/zconf.h" "$DEBSRC_STAGE/include/"
)
(
  mkdir "$DEBSRC_BUILD/libpng"
  cd "$DEBSRC_BUILD/libpng"
  # Only the library: no tools, no tests, no shared object.  Its optional
  # SIMD filter code is left out: a PNG's bytes never depend on it, and
  # the plain C is all the writer needs.
  debsrc_step configure.log "$png_src/configure" --host="$host" --prefix="$DEBSRC_STAGE" \
    --enable-static --disable-shared --disable-tools --disable-tests --disable-hardware-optimizations \
    CC="$cc" AR="$host-ar" RANLIB="$host-ranlib" CFLAGS="$target_cflags" \
    CPPFLAGS="-I$DEBSRC_STAGE/include" LDFLAGS="-L$DEBSRC_STAGE/lib"
  debsrc_step make.log nice make -j "$jobs" libpng16.la
  debsrc_step install.log make install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS
  cp "$DEBSRC_STAGE"/include/libpng16/*.h "$DEBSRC_STAGE/include/"
)
rm -f "$DEBSRC_STAGE"/lib/*.la
cp "$zlib_src/README" "$DEBSRC_STAGE/LICENSE-zlib.txt"
cp "$png_src/LICENSE" "$DEBSRC_STAGE/LICENSE-libpng.txt"
printf '%s\n' "zlib $zlib_version and libpng1.6 $png_version ($target), from Debian's source packages" \
  "compiled $cc $target_cflags" > "$DEBSRC_STAGE/configuration.txt"
debsrc_done
