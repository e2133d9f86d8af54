#!/usr/bin/env bash
# Proves the README's quick start on a fresh Debian system: makes a minimal
# bookworm root (debootstrap --variant=minbase, from the machine's own Debian
# mirror), clones this repository's HEAD into it as /root/fpworker, runs
# ./quickstart.sh there as root in a private mount and PID namespace, and
# checks what it left: every sample clip fingerprinted, and an fpbatch that
# writes PNG pictures, reaches a PostgreSQL server and lacks no feature.
#
#   tools/check-quickstart.sh
#
# Exits 0 when every check passes, 1 naming the check that failed (with the
# end of the quick start's log), 77 when the machine cannot run it (not root
# and no passwordless sudo, or no namespaces).  Needs debootstrap, git and
# util-linux's unshare on the host; the root needs no git.
#
# The base root is made once and kept as a tarball in the cache, in an entry
# named <suite>-<variant>-<mirror>-<key>, where <key> is a hash of this
# script and the mirrors (so changing either makes a new one); several runs
# at once wait for each other.  Each run unpacks it into a new temporary
# folder, removed at the end, also on failure or interrupt.  The root's
# mounts (/proc, /sys, a minimal /dev) live only in the namespace, so none
# is ever seen by the host.  The .deb files apt downloads inside are kept in
# the cache's archives/ folder for the next run; nothing else of the host's
# cache is shared, so the quick start builds its FFmpeg inside, as for a new
# user.  The quick start's output of the last run is kept in the same folder
# (quickstart.log).
#
# Environment:
#   FPW_CACHE_DIR        cache root (default ${XDG_CACHE_HOME:-~/.cache}/fpworker);
#                        this script uses its debootstrap/ folder
#   FPW_DEBIAN_MIRROR    Debian mirror (default: the machine's apt sources,
#                        else http://deb.debian.org/debian)
#   FPW_DEBIAN_SECURITY  Debian security mirror (default: the machine's apt
#                        sources, else http://deb.debian.org/debian-security)
#   FPW_CHECK_KEEP=1     keep the temporary root and print where it is
#   TMPDIR               where the temporary root goes (default /tmp; must
#                        allow executables)
set -euo pipefail

script=$(readlink -f "$0")

# Inside the namespace (the script calls itself through unshare): mounts the
# root's /proc, /sys and a minimal /dev, the .deb cache at apt's archives,
# and runs the command chrooted, with a new login's environment.
if [ "${1:-}" = --in-namespace ]; then
  root=$2 archives=$3
  shift 3
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
  while read -r name major minor; do
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done <<'EOF'
null 1 3
zero 1 5
full 1 7
random 1 8
urandom 1 9
tty 5 0
EOF
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  exec chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
fi

say() { echo "check-quickstart: $*"; }
skip() { say "$*; skipped"; exit 77; }

top=$(cd "$(dirname "$script")/.." && pwd)
suite=bookworm
variant=minbase
cache_root=${FPW_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/fpworker}

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null && sudo -n true 2>/dev/null ||
    skip "making a Debian root needs root (or passwordless sudo)"
  # The cache is the caller's, as computed above, not root's.
  vars=(FPW_CACHE_DIR="$cache_root")
  for v in FPW_DEBIAN_MIRROR FPW_DEBIAN_SECURITY FPW_CHECK_KEEP TMPDIR; do
    [ -z "${!v:-}" ] || vars+=("$v=${!v}")
  done
  exec sudo -n env "${vars[@]}" "$script" "$@"
fi
PATH=$PATH:/usr/sbin:/sbin

command -v debootstrap >/dev/null || {
  say "debootstrap is missing: apt-get install debootstrap (run-tests.sh installs it)" >&2
  exit 1
}
for tool in git unshare chroot flock tar; do
  command -v "$tool" >/dev/null || { say "'$tool' is missing" >&2; exit 1; }
done
unshare --mount --pid --fork --kill-child --mount-proc true 2>/dev/null ||
  skip "unshare cannot make a mount and PID namespace here"

# The machine's Debian mirrors: "URI SUITE" of every binary entry, from
# deb822 .sources files and one-line .list files.
apt_entries() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush() { if (deb) for (i in u) for (j in s) print u[i], s[j]; deb = 0; delete u; delete s }
         /^[[:space:]]*$/ { flush(); next }
         /^#/ { next }
         tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
         tolower($1) == "uris:" { for (i = 2; i <= NF; i++) u[i] = $i }
         tolower($1) == "suites:" { for (i = 2; i <= NF; i++) s[i] = $i }
         END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -E -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
  done
}
entries=$(apt_entries)
mirror=${FPW_DEBIAN_MIRROR:-$(awk '$2 !~ /-security$/ { print $1; exit }' <<<"$entries")}
mirror=${mirror:-http://deb.debian.org/debian}
security=${FPW_DEBIAN_SECURITY:-$(awk '$2 ~ /-security$/ { print $1; exit }' <<<"$entries")}
security=${security:-http://deb.debian.org/debian-security}
mirror=${mirror%/} security=${security%/}

cache=$cache_root/debootstrap
archives=$cache/archives
mkdir -p "$archives/partial"
key=$(printf '%s\n' "$suite" "$variant" "$mirror" "$security" | cat "$script" - | sha256sum | cut -c1-12)
mirror_name=$(sed -E -e 's|^[a-z]+://||' -e 's|[^A-Za-z0-9._-]+|_|g' <<<"$mirror")
entry=$cache/$suite-$variant-$mirror_name-$key
base=$entry/base.tar.gz

tmp='' stage=''
cleanup() {
  local dir mnt
  for dir in "$stage" "$tmp"; do
    [ -n "$dir" ] && [ -d "$dir" ] || continue
    # The namespaces' mounts are not visible here; should one be (it never
    # should), it is undone before anything under it is removed.
    awk -v p="$dir" '$5 == p || index($5, p "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r |
      while read -r mnt; do umount -l "$mnt" || true; done
    if [ "$dir" = "$tmp" ] && [ "${FPW_CHECK_KEEP:-0}" = 1 ]; then
      say "kept the root in $tmp/root"
    else
      rm -rf --one-file-system "$dir"
    fi
  done
}
trap cleanup EXIT
trap 'say interrupted >&2; exit 130' INT
trap 'exit 143' TERM

started=$SECONDS
fail() {
  say "FAILED: $*" >&2
  if [ -s "${log:-}" ]; then
    say "the end of the quick start's log ($log):" >&2
    tail -40 "$log" >&2
  fi
  exit 1
}

# The base root, made once per key.
if [ ! -f "$entry/.complete" ]; then
  exec 9>"$cache/.lock-${entry##*/}"
  flock 9
fi
if [ ! -f "$entry/.complete" ]; then
  say "making the base root: debootstrap --variant=$variant $suite $mirror (once; kept in $entry)"
  stage=$entry.tmp
  rm -rf --one-file-system "$stage"
  mkdir -p "$stage/root"
  # In a mount namespace of its own, so that the /proc and /sys debootstrap
  # mounts in the new root go away with it, even when it is interrupted.
  unshare --mount --fork --kill-child debootstrap --variant="$variant" "$suite" "$stage/root" "$mirror" \
    </dev/null >"$stage/debootstrap.log" 2>&1 || {
    tail -40 "$stage/debootstrap.log" >&2
    fail "debootstrap of $suite from $mirror"
  }
  # The usual apt sources of a new installation.
  rm -f "$stage/root/etc/apt/sources.list"
  find "$stage/root/var/lib/apt/lists" "$stage/root/var/cache/apt" -maxdepth 1 -type f ! -name lock -delete
  cat >"$stage/root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  [ -f "$stage/root/usr/share/keyrings/debian-archive-keyring.gpg" ] ||
    fail "the base root has no /usr/share/keyrings/debian-archive-keyring.gpg"
  tar -C "$stage/root" --numeric-owner -czpf "$stage/base.tar.gz" .
  rm -rf --one-file-system "$stage/root"
  rm -rf --one-file-system "$entry"
  mv "$stage" "$entry"
  stage=
  touch "$entry/.complete"
  say "base root made in $((SECONDS - started)) s"
else
  say "reusing the base root $entry"
fi
exec 9>&-

tmp=$(mktemp -d "${TMPDIR:-/tmp}/check-quickstart.XXXXXX")
root=$tmp/root
mkdir "$root"
tar -C "$root" --numeric-owner -xzpf "$base"
rm -f "$root/etc/resolv.conf"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

commit=$(git -C "$top" rev-parse --short HEAD)
say "cloning $top at $commit into /root/fpworker"
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
  say "note: uncommitted changes are not part of the check"
git clone --quiet --no-hardlinks "$top" "$root/root/fpworker"

in_root() {
  unshare --mount --pid --fork --kill-child "$script" --in-namespace "$root" "$archives" "$@" </dev/null
}

# One run at a time uses the .deb cache (apt would refuse a second one) and
# the log, until the end.
exec 8>"$cache/.lock-archives"
flock 8
log=$cache/quickstart.log
say "running ./quickstart.sh in the fresh root (log: $log)"
qs_started=$SECONDS
status=0
in_root /bin/bash -c 'cd /root/fpworker && ./quickstart.sh' >"$log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "./quickstart.sh exited with $status"
say "quick start done in $((SECONDS - qs_started)) s"

# Every sample clip in the table of 'fpbatch run samples/*': done with a
# fingerprint (its first four words), except the clips named too-short*,
# which must fail as too short.
samples=()
while read -r f; do samples+=("$f"); done < <(git -C "$top" ls-tree --name-only HEAD samples/)
[ ${#samples[@]} -gt 0 ] || fail "no sample files in samples/ at HEAD"
table=$(sed -n '/^== fpbatch run samples/,$p' "$log")
[ -n "$table" ] || fail "the quick start's output has no 'fpbatch run samples/*'"
done_samples=()
for f in "${samples[@]}"; do
  case ${f##*/} in
    too-short*)
      awk -v p="$f" '$2 == "failed" && $4 == p && /too short/ { ok = 1 } END { exit !ok }' <<<"$table" ||
        fail "$f is not reported as failed (too short) by fpbatch run"
      ;;
    *)
      awk -v p="$f" '$2 == "done" && NF == 7 && $7 == p { ok = 1
                       for (i = 3; i <= 6; i++) if ($i !~ /^[0-9a-f]+$/ || length($i) != 8) ok = 0 }
                     END { exit !ok }' <<<"$table" ||
        fail "$f is not fingerprinted (no 'done' line with a fingerprint) by fpbatch run"
      done_samples+=("$f")
      ;;
  esac
done
[ ${#done_samples[@]} -ge 2 ] || fail "fewer than two samples fingerprinted"
say "fpbatch run fingerprinted ${#done_samples[@]} samples: ${done_samples[*]##*/}"

fpbatch=/root/fpworker/build/quickstart/fpbatch
[ -x "$root$fpbatch" ] || fail "the quick start left no $fpbatch"

out=$(in_root "$fpbatch" --version 2>&1) || fail "fpbatch --version exited with $?: $out"
! grep -q 'not in this build' <<<"$out" || fail "fpbatch --version lacks a feature: $out"
say "fpbatch --version: $(tr '\n' ';' <<<"$out" | sed 's/;$//; s/;/; /g')"

out=$(in_root /bin/bash -c "cd /root/fpworker && $fpbatch compare ${done_samples[0]} ${done_samples[1]} --image /tmp/compare.png" 2>&1) ||
  fail "fpbatch compare --image exited with $?: $out"
[ "$(head -c 8 "$root/tmp/compare.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "fpbatch compare --image did not write a PNG file: $out"
say "fpbatch compare --image wrote a PNG file"

status=0
out=$(in_root "$fpbatch" list --db postgresql://nobody@127.0.0.1:1/none 2>&1) || status=$?
! grep -qi 'built without PostgreSQL' <<<"$out" || fail "fpbatch was built without PostgreSQL: $out"
[ "$status" -ne 0 ] && grep -qi 'cannot connect' <<<"$out" && grep -qi 'refused' <<<"$out" ||
  fail "fpbatch list --db postgresql://... did not fail with a refused connection (exit $status): $out"
say "fpbatch reaches PostgreSQL URIs (a closed port: connection refused)"

say "quick start on a fresh $suite: ok ($((SECONDS - started)) s)"
