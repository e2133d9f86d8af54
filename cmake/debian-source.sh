# Sourced by the cmake/*/build-*.sh scripts: fetching a Debian source
# package and keeping a build of it in a cache outside the source tree.
#
#   source "$(dirname "$script")/../debian-source.sh"
#   debsrc_init NAME                  cache folder $FPW_CACHE_DIR/NAME, log prefix
#   debsrc_version SOURCE [BINARY]    sets DEBSRC_VERSION, the Debian version
#                                     to build: the installed BINARY
#                                     package's source version, else the
#                                     newest source of SOURCE
#   debsrc_entry ENTRY KEY-INPUT...   the cache entry ENTRY-<hash>: prints its
#                                     prefix and exits if it is complete, else
#                                     takes its lock and sets DEBSRC_PREFIX
#                                     (and DEBSRC_STAGE, where to install)
#   debsrc_fetch SOURCE VERSION       sets DEBSRC_SRC to the unpacked tree
#                                     (Debian's patches applied), fetched once
#   debsrc_build_dir                  sets DEBSRC_BUILD, a scratch folder
#                                     removed on exit
#   debsrc_step LOG COMMAND...        runs a build step, its output in LOG
#   debsrc_done                       publishes DEBSRC_STAGE as the entry and
#                                     prints its prefix
#   debsrc_jobs                       parallel jobs (FPW_BUILD_JOBS, else
#                                     nproc, at most 8)
#   debsrc_mingw                      sets DEBSRC_HOST, DEBSRC_CC and
#                                     DEBSRC_CFLAGS: the 32-bit Windows cross
#                                     compiler and the rest of that build's
#                                     arithmetic and stack flags
#
# The cache entry's hash covers the KEY-INPUT files and words (the calling
# script, its lists, the compilers' versions) and this file, so changing any
# of them builds a new entry; an existing entry is reused without network or
# compiler.  Builds of one entry by several processes at once wait for each
# other.
#
# Environment:
#   FPW_CACHE_DIR        cache root (default ${XDG_CACHE_HOME:-~/.cache}/fpworker)
#
# The source comes through apt with a private configuration: the machine's
# own binary package entries (deb822 .sources and one-line .list files)
# turned into deb-src entries, with package lists kept in the cache, so the
# system's apt configuration is left as it is and no root is needed.

debsrc_lib=$(readlink -f "${BASH_SOURCE[0]}")

debsrc_init() {
  debsrc_name=$1
  DEBSRC_CACHE=${FPW_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/fpworker}/$debsrc_name
  mkdir -p "$DEBSRC_CACHE"
  debsrc_apt_dir=$DEBSRC_CACHE/apt
  debsrc_apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$debsrc_apt_dir/sources"
                   -o Dir::State::Lists="$debsrc_apt_dir/lists" -o Dir::Cache="$debsrc_apt_dir/cache"
                   -o Dir::State::status=/var/lib/dpkg/status -o Debug::NoLocking=1
                   -o APT::Sandbox::User=root
                   -o Acquire::AllowInsecureRepositories=false
                   -o Acquire::AllowDowngradeToInsecureRepositories=false)
  debsrc_apt_updated=0
}

debsrc_log() { echo "$debsrc_name: $*" >&2; }

debsrc_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { debsrc_log "'$tool' is needed (tools/packages-build.txt lists its package)"; exit 1; }
  done
}

# deb-src entries from the machine's own binary package entries.  An entry's
# "trusted" option is dropped: the source must pass apt's signature check
# (see debsrc_fetch) whatever the machine allows for its binaries.
debsrc_write_sources() {
  rm -rf "$debsrc_apt_dir/sources"
  mkdir -p "$debsrc_apt_dir/sources" "$debsrc_apt_dir/lists/partial" "$debsrc_apt_dir/cache/archives/partial"
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    sed -E -e 's/^Types:.*/Types: deb-src/' -e '/^Trusted:/Id' "$f" > "$debsrc_apt_dir/sources/$n-$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    sed -nE -e 's/[[:space:]]*trusted=[^][:space:]]*//Ig' -e 's/\[[[:space:]]*\]//' \
        -e 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" > "$debsrc_apt_dir/sources/$n-$(basename "$f")"
  done
  [ $n -gt 0 ] || { debsrc_log "no apt sources found in /etc/apt"; exit 1; }
}

debsrc_apt_update() {
  [ "$debsrc_apt_updated" = 1 ] && return
  debsrc_write_sources
  apt-get -q "${debsrc_apt_opts[@]}" update >&2
  debsrc_apt_updated=1
}

debsrc_version() {
  local source=$1 binary=${2:-}
  DEBSRC_VERSION=
  if [ -n "$binary" ]; then
    # The source version: a binNMU's binary version has a +bN of its own.
    DEBSRC_VERSION=$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || true)
  fi
  if [ -z "$DEBSRC_VERSION" ]; then
    debsrc_apt_update
    DEBSRC_VERSION=$(apt-cache "${debsrc_apt_opts[@]}" showsrc "$source" | sed -n 's/^Version: //p' | sort -V | tail -1)
    [ -n "$DEBSRC_VERSION" ] || { debsrc_log "no source package for $source"; exit 1; }
  fi
}

debsrc_entry() {
  local entry=$1 input
  shift
  local key
  key=$( { cat "$debsrc_lib"; for input in "$@"; do
             if [ -f "$input" ]; then cat "$input"; else echo "$input"; fi
           done; } | sha256sum | cut -c1-12)
  debsrc_entry_name=${entry//:/_}-$key
  DEBSRC_PREFIX=$DEBSRC_CACHE/$debsrc_entry_name
  DEBSRC_STAGE=$DEBSRC_PREFIX.tmp
  if [ -f "$DEBSRC_PREFIX/.complete" ]; then
    echo "$DEBSRC_PREFIX"
    exit 0
  fi
  exec 9>"$DEBSRC_CACHE/.lock-$debsrc_entry_name"
  flock 9
  if [ -f "$DEBSRC_PREFIX/.complete" ]; then
    echo "$DEBSRC_PREFIX"
    exit 0
  fi
  rm -rf "$DEBSRC_STAGE"
}

debsrc_fetch() {
  local source=$1 version=$2
  # No colon (the epoch) in the path: make reads it as a rule.
  DEBSRC_SRC=$DEBSRC_CACHE/src/$source-${version//:/_}
  exec 8>"$DEBSRC_CACHE/.lock-src"
  flock 8
  if [ ! -f "$DEBSRC_SRC/.complete" ]; then
    debsrc_log "fetching Debian's source of $source $version"
    debsrc_apt_update
    rm -rf "$DEBSRC_SRC" "$DEBSRC_SRC.tmp"
    mkdir -p "$DEBSRC_SRC.tmp/dl"
    # apt checks every downloaded file (.dsc, orig and debian tarballs)
    # against the checksums of the Sources index, and accepts that index
    # only from a Release file signed by a key the entry trusts (Signed-By
    # or the system's keyrings); a mismatch or an unsigned archive ends the
    # download with an error.  So the files are verified when they arrive,
    # and dpkg-source skips its own checks (--no-check): the .dsc's
    # signature would need the uploaders' keyrings, which the machine need
    # not have.
    (cd "$DEBSRC_SRC.tmp/dl" && apt-get -q "${debsrc_apt_opts[@]}" --download-only source "$source=$version" >&2)
    (cd "$DEBSRC_SRC.tmp/dl" && dpkg-source --no-check -x ./*.dsc ../tree >&2)
    mv "$DEBSRC_SRC.tmp/tree" "$DEBSRC_SRC"
    rm -rf "$DEBSRC_SRC.tmp"
    touch "$DEBSRC_SRC/.complete"
  fi
  flock -u 8
}

debsrc_build_dir() {
  DEBSRC_BUILD=$(mktemp -d "$DEBSRC_CACHE/build-$debsrc_entry_name.XXXXXX")
  trap 'rm -rf "$DEBSRC_BUILD" "$DEBSRC_STAGE"' EXIT
}

# Runs a build step in the current folder with its output in LOG; on failure
# shows the end of LOG and fails.
debsrc_step() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
}

debsrc_jobs() {
  local jobs=${FPW_BUILD_JOBS:-$(nproc)}
  [ -n "${FPW_BUILD_JOBS:-}" ] || [ "$jobs" -le 8 ] || jobs=8
  echo "$jobs"
}

debsrc_mingw() {
  DEBSRC_HOST=i686-w64-mingw32
  DEBSRC_CC=$DEBSRC_HOST-gcc-posix
  # As the rest of the 32-bit build: SSE2 arithmetic (x87 extended precision
  # would round differently from the x86-64 build), no contraction, the
  # stack realigned at every entry (threads Windows starts are aligned to 4
  # bytes only).
  DEBSRC_CFLAGS="-O2 -ffp-contract=off -fno-fast-math -msse2 -mfpmath=sse -mstackrealign"
}

debsrc_done() {
  rm -rf "$DEBSRC_PREFIX"
  mv "$DEBSRC_STAGE" "$DEBSRC_PREFIX"
  touch "$DEBSRC_PREFIX/.complete"
  debsrc_log "done"
  echo "$DEBSRC_PREFIX"
}
