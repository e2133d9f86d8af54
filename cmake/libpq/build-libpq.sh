#!/usr/bin/env bash
# Builds the static libpq (PostgreSQL's client library) of the 32-bit
# Windows fpbatch, with the OpenSSL it speaks TLS through, from Debian's own
# source packages (postgresql-15, openssl), once per version pair and
# configuration, into a cache outside the source tree, and prints the
# installed prefix on its last line: include/ (libpq-fe.h, postgres_ext.h,
# pg_config_ext.h, openssl/), lib/ (libpq.a, libpgcommon_shlib.a,
# libpgport_shlib.a, libssl.a, libcrypto.a), libs.txt (the Windows
# libraries to link after them), LICENSE-*.txt and configuration.txt.
# Native builds link Debian's libpq of the same source.
#
#   cmake/libpq/build-libpq.sh win32
#
# Only what libpq needs is built: OpenSSL's libraries, and PostgreSQL's
# src/port, src/common and src/interfaces/libpq.  The cache entry is named
# <postgresql version>-<openssl version>-<target>-<key>, where <key> is a
# hash of this script (the whole configuration), the target and the
# compilers' versions (cmake/debian-source.sh keeps the cache and fetches
# the sources).
#
# Environment:
#   FPW_CACHE_DIR          cache root (default ${XDG_CACHE_HOME:-~/.cache}/fpworker)
#   FPW_POSTGRESQL_VERSION Debian source versions (default: those of the
#   FPW_OPENSSL_VERSION    installed libpq-dev and libssl-dev, else the newest)
set -euo pipefail

target=${1:?usage: build-libpq.sh win32}
script=$(readlink -f "$0")

# shellcheck source=../debian-source.sh
source "$(dirname "$script")/../debian-source.sh"

case $target in
  win32)
    debsrc_mingw
    host=$DEBSRC_HOST cc=$DEBSRC_CC target_cflags=$DEBSRC_CFLAGS
    openssl_target=mingw
    # What libpq and OpenSSL call in Windows itself.
    system_libs="secur32 ws2_32 crypt32 bcrypt advapi32 user32 gdi32 shell32"
    ;;
  *) echo "build-libpq.sh: unknown target '$target' (win32)" >&2; exit 2 ;;
esac

debsrc_init libpq
debsrc_need gcc make perl "$cc" "$host-ar" "$host-ranlib" "$host-windres" "$host-nm" "$host-objcopy"

pg_source=postgresql-15
pg_version=${FPW_POSTGRESQL_VERSION:-}
if [ -z "$pg_version" ]; then
  # The client library's source is one of Debian's postgresql-NN packages.
  pg_source=$(dpkg-query -W -f='${source:Package}' libpq-dev 2>/dev/null || echo postgresql-15)
  debsrc_version "$pg_source" libpq-dev
  pg_version=$DEBSRC_VERSION
fi
ssl_version=${FPW_OPENSSL_VERSION:-}
[ -n "$ssl_version" ] || { debsrc_version openssl libssl-dev; ssl_version=$DEBSRC_VERSION; }

debsrc_entry "$pg_source-$pg_version-openssl$ssl_version-$target" "$script" "$target" \
  "$("$cc" --version | head -1)" "$(gcc --version | head -1)"
debsrc_fetch openssl "$ssl_version"
ssl_src=$DEBSRC_SRC
debsrc_fetch "$pg_source" "$pg_version"
pg_src=$DEBSRC_SRC
jobs=$(debsrc_jobs)

debsrc_log "building OpenSSL $ssl_version and libpq $pg_version for $target into $DEBSRC_PREFIX ($jobs jobs)"
debsrc_build_dir
stage=$DEBSRC_STAGE
mkdir -p "$stage/include" "$stage/lib"
(
  mkdir "$DEBSRC_BUILD/openssl"
  cd "$DEBSRC_BUILD/openssl"
  # The libraries only, static; no engines or modules to load at run time.
  # The configuration file is looked for where a standard 32-bit Windows
  # OpenSSL looks, a folder only administrators can write (not this cache's
  # path, which on Windows would name a folder anyone may make).
  # No assembly: its 32-bit x86 code assumes ELF relocations under
  # mingw, and the C code is fast enough for a few handshakes.
  debsrc_step configure.log perl "$ssl_src/Configure" "$openssl_target" \
    --cross-compile-prefix="$host-" --prefix="$stage" --libdir=lib \
    --openssldir="C:/Program Files (x86)/Common Files/SSL" \
    no-shared no-module no-engine no-tests no-asm \
    CC=gcc-posix CFLAGS="$target_cflags"
  debsrc_step make.log nice make -j "$jobs" build_libs
  debsrc_step install.log make install_dev
)
(
  mkdir "$DEBSRC_BUILD/postgresql"
  cd "$DEBSRC_BUILD/postgresql"
  # The client side only: no server features, no readline, zlib or ICU.
  # The static OpenSSL needs Windows' own libraries in configure's tests.
  debsrc_step configure.log "$pg_src/configure" --host="$host" --prefix="$stage/pg" \
    --with-ssl=openssl --without-readline --without-zlib --without-icu --without-gssapi --without-ldap \
    CC="$cc" AR="$host-ar" RANLIB="$host-ranlib" WINDRES="$host-windres" CFLAGS="$target_cflags" \
    CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" LIBS="$(printf -- '-l%s ' $system_libs)"
  debsrc_step generated.log nice make -j "$jobs" -C src/include
  debsrc_step port.log nice make -j "$jobs" -C src/port libpgport_shlib.a
  debsrc_step common.log nice make -j "$jobs" -C src/common libpgcommon_shlib.a
  # On Windows PostgreSQL's libpq.a is the import library of libpq.dll: the
  # static library is made here from the objects its makefile names (less
  # the DLL's version resource).
  cd src/interfaces/libpq
  objects=$(make -s -f Makefile -f <(printf 'fpw-objects:\n\t@echo $(filter-out $(WIN32RES),$(OBJS))\n') fpw-objects)
  [ -n "$objects" ] || { debsrc_log "libpq's makefile names no objects"; exit 1; }
  # shellcheck disable=SC2086
  debsrc_step libpq.log nice make -j "$jobs" $objects
  # shellcheck disable=SC2086
  "$host-ar" rcs "$stage/lib/libpq.a" $objects
  # libpq brings its own small pthread emulation (pthread-win32.o, with
  # types of its own), whose names would clash with the real pthreads of
  # the rest of the program: inside the archive they are renamed, the
  # definitions and libpq's calls alike.
  "$host-nm" -g --defined-only pthread-win32.o | awk '$2 == "T" { print $3, "_fpw_pq" $3 }' > pthread-names.txt
  [ -s pthread-names.txt ] || { debsrc_log "no pthread names in libpq's pthread-win32.o"; exit 1; }
  "$host-objcopy" --redefine-syms=pthread-names.txt "$stage/lib/libpq.a"
  cd ../../..
  cp src/common/libpgcommon_shlib.a src/port/libpgport_shlib.a "$stage/lib/"
  cp "$pg_src/src/interfaces/libpq/libpq-fe.h" "$pg_src/src/include/postgres_ext.h" src/include/pg_config_ext.h \
    "$stage/include/"
)
echo "$system_libs" > "$stage/libs.txt"
cp "$ssl_src/LICENSE.txt" "$stage/LICENSE-openssl.txt"
cp "$pg_src/COPYRIGHT" "$stage/LICENSE-postgresql.txt"
printf '%s\n' "libpq of $pg_source $pg_version and openssl $ssl_version ($target), from Debian's source packages" \
  "compiled $cc $target_cflags" > "$stage/configuration.txt"
debsrc_done
