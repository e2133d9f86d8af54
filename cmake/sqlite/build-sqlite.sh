#!/usr/bin/env bash
# Builds the static SQLite of the 32-bit Windows fpbatch from Debian's own
# source package, once per SQLite version and configuration, into a cache
# outside the source tree, and prints the installed prefix (include/, lib/,
# LICENSE.md, configuration.txt) on its last line.  Native builds link
# Debian's libsqlite3 of the same source.
#
#   cmake/sqlite/build-sqlite.sh win32
#
# The cache entry is named <version>-<target>-<key>, where <key> is a hash
# of this script (the whole configuration), the target and the compilers'
# versions (cmake/debian-source.sh keeps the cache and fetches the source).
#
# Environment:
#   FPW_CACHE_DIR        cache root (default ${XDG_CACHE_HOME:-~/.cache}/fpworker)
#   FPW_SQLITE_VERSION   Debian source version (default: the version of the
#                        installed libsqlite3-dev, else the newest source)
#
# The single-file form of SQLite (sqlite3.c) is generated from that source with
# its own tools (a native C compiler and tclsh), then compiled with the
# target's compiler.
set -euo pipefail

target=${1:?usage: build-sqlite.sh win32}
script=$(readlink -f "$0")

# shellcheck source=../debian-source.sh
source "$(dirname "$script")/../debian-source.sh"

case $target in
  win32)
    debsrc_mingw
    cc=$DEBSRC_CC ar=$DEBSRC_HOST-ar target_cflags="$DEBSRC_CFLAGS -fno-strict-aliasing"
    ;;
  *) echo "build-sqlite.sh: unknown target '$target' (win32)" >&2; exit 2 ;;
esac

# The compile-time options of Debian's libsqlite3 (debian/rules and its
# configure flags), so that both builds accept the same SQL and the same
# files; extensions are never loaded.
options=(
  -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS3_TOKENIZER=1
  -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_MATH_FUNCTIONS
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION
  -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
  -DSQLITE_OMIT_LOAD_EXTENSION
)

debsrc_init sqlite
debsrc_need gcc make tclsh "$cc" "$ar"

version=${FPW_SQLITE_VERSION:-}
[ -n "$version" ] || { debsrc_version sqlite3 libsqlite3-dev; version=$DEBSRC_VERSION; }

debsrc_entry "$version-$target" "$script" "$target" "$("$cc" --version | head -1)" "$(gcc --version | head -1)"
debsrc_fetch sqlite3 "$version"
src=$DEBSRC_SRC

debsrc_log "building SQLite $version for $target into $DEBSRC_PREFIX"
debsrc_build_dir
(
  cd "$DEBSRC_BUILD"
  # The native configure only readies the generator of sqlite3.c.
  "$src/configure" --disable-tcl >configure.log 2>&1 || { tail -40 configure.log config.log >&2; exit 1; }
  debsrc_step make.log nice make sqlite3.c sqlite3.h
  debsrc_step compile.log nice "$cc" $target_cflags "${options[@]}" -c sqlite3.c -o sqlite3.o
  mkdir -p "$DEBSRC_STAGE/include" "$DEBSRC_STAGE/lib"
  "$ar" rcs "$DEBSRC_STAGE/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$DEBSRC_STAGE/include/"
)
cp "$src/LICENSE.md" "$DEBSRC_STAGE/"
printf '%s\n' "sqlite3 $version ($target), from Debian's source package" \
  "compiled $cc $target_cflags ${options[*]}" > "$DEBSRC_STAGE/configuration.txt"
debsrc_done
