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
# versions: changing any of them builds a new entry; an existing entry is
# reused without network or compiler.  Builds of one entry by several
# processes at once wait for each other.
#
# Environment:
#   FPW_CACHE_DIR        cache root (default ${XDG_CACHE_HOME:-~/.cache}/fpworker)
#   FPW_SQLITE_VERSION   Debian source version (default: the version of the
#                        installed libsqlite3-dev, else the newest source)
#
# The source comes through apt with a private configuration: the machine's
# own binary package entries (deb822 .sources and one-line .list files)
# turned into deb-src entries, with package lists kept in the cache, so the
# system's apt configuration is left as it is and no root is needed.  The
# single-file form of SQLite (sqlite3.c) is generated from that source with
# its own tools (a native C compiler and tclsh), then compiled with the
# target's compiler.
set -euo pipefail

target=${1:?usage: build-sqlite.sh win32}
script=$(readlink -f "$0")

case $target in
  win32)
    cc=i686-w64-mingw32-gcc-posix
    ar=i686-w64-mingw32-ar
    # As the rest of the 32-bit build: SSE2 arithmetic, no contraction, the
    # stack realigned at every entry (threads Windows starts are aligned
    # to 4 bytes only).
    target_cflags="-O2 -fno-strict-aliasing -ffp-contract=off -fno-fast-math -msse2 -mfpmath=sse -mstackrealign"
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

cache=${FPW_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/fpworker}/sqlite
mkdir -p "$cache"

log() { echo "build-sqlite.sh: $*" >&2; }

for tool in gcc make tclsh "$cc" "$ar"; do
  command -v "$tool" >/dev/null || { log "'$tool' is needed (run-tests.sh installs it)"; exit 1; }
done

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
  rm -rf "$apt_dir/sources"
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

version=${FPW_SQLITE_VERSION:-}
if [ -z "$version" ]; then
  version=$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || true)
fi
if [ -z "$version" ]; then
  apt_update
  version=$(apt-cache "${apt_opts[@]}" showsrc sqlite3 | sed -n 's/^Version: //p' | sort -V | tail -1)
  [ -n "$version" ] || { log "no source package for sqlite3"; exit 1; }
fi

key=$( { cat "$script"; echo "$target"; "$cc" --version | head -1; gcc --version | head -1; } |
       sha256sum | cut -c1-12)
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
src=$cache/src/sqlite3-${version//:/_}
exec 8>"$cache/.lock-src"
flock 8
if [ ! -f "$src/.complete" ]; then
  log "fetching Debian's source of sqlite3 $version"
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
  (cd "$src.tmp/dl" && apt-get -q "${apt_opts[@]}" --download-only source "sqlite3=$version" >&2)
  (cd "$src.tmp/dl" && dpkg-source --no-check -x ./*.dsc ../tree >&2)
  mv "$src.tmp/tree" "$src"
  rm -rf "$src.tmp"
  touch "$src/.complete"
fi
flock -u 8

log "building SQLite $version for $target into $prefix"
build=$(mktemp -d "$cache/build-$name.XXXXXX")
trap 'rm -rf "$build" "$prefix.tmp"' EXIT
rm -rf "$prefix.tmp"
(
  cd "$build"
  # The native configure only readies the generator of sqlite3.c.
  "$src/configure" --disable-tcl >configure.log 2>&1 || { tail -40 configure.log config.log >&2; exit 1; }
  nice make sqlite3.c sqlite3.h >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
  nice "$cc" $target_cflags "${options[@]}" -c sqlite3.c -o sqlite3.o >compile.log 2>&1 ||
    { tail -40 compile.log >&2; exit 1; }
  mkdir -p "$prefix.tmp/include" "$prefix.tmp/lib"
  "$ar" rcs "$prefix.tmp/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$prefix.tmp/include/"
)
cp "$src/LICENSE.md" "$prefix.tmp/"
printf '%s\n' "sqlite3 $version ($target), from Debian's source package" \
  "compiled $cc $target_cflags ${options[*]}" > "$prefix.tmp/configuration.txt"
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
touch "$prefix/.complete"
log "done"
echo "$prefix"
