#!/bin/sh
# in_debian_root.sh SUITE COMMAND [ARGS...]: runs COMMAND from the top of a copy of this source tree
# inside a fresh Debian root of release SUITE (trixie for Debian 13), as a new user of that release
# would: the project's own set-up installs everything it needs there first. Run as root, on Debian.
#
# The root is a minimal debootstrap of SUITE from the machine's own Debian mirror (the first apt
# source for the machine's own release). That bare result is kept as a tarball in $VEXA_ROOT_CACHE
# (/var/cache/libvexa) and unpacked afresh for every run; nothing installed later ever goes back
# into it. /proc, /sys and /dev (with a /dev/shm of its own) are mounted in the root and unmounted
# again when the script ends, however it ends; then the root is removed.
#
# Network: the set-up needs the mirror, so it runs in the machine's network namespace. COMMAND then
# runs in a network namespace of its own (unshare --net) with only the loopback interface up, so
# the tests neither reach nor disturb the machine's network and ports.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: in_debian_root.sh SUITE COMMAND [ARGS...]" >&2
    exit 2
fi
if [ "$(id -u)" != 0 ]; then
    echo "in_debian_root.sh: must run as root (debootstrap, chroot, mounts)" >&2
    exit 2
fi
suite=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${VEXA_ROOT_CACHE:-/var/cache/libvexa}
base="$cache/debian-$suite-$(dpkg --print-architecture)-minbase.tar"
now() { date +%s; }
t0=$(now)

# The URI of the first apt source that serves this machine's own release (one-line or deb822).
host_mirror() {
    release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case $f in
        *.sources)
            awk -v rel="$release" '
                function stanza() { if (deb && ok && on && uri != "" && !found) { print uri; found = 1 }
                                    deb = ok = 0; on = 1; uri = "" }
                BEGIN { on = 1 }
                /^[ \t]*#/ { next }
                /^[ \t]*$/ { stanza(); next }
                tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
                tolower($1) == "uris:" { uri = $2 }
                tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == rel) ok = 1 }
                tolower($1) == "enabled:" && tolower($2) == "no" { on = 0 }
                END { stanza() }' "$f" ;;
        *)
            awk -v rel="$release" '
                $1 == "deb" { sub(/\[[^]]*\][ \t]*/, ""); if ($3 == rel) { print $2; exit } }' "$f" ;;
        esac
    done | head -n 1
}

# Unmounts whatever is mounted below $1 (deepest first) and removes it, never crossing into a mount.
remove_root() {
    awk -v p="$1/" 'index($2, p) == 1 { print $2 }' /proc/self/mounts | sort -r | while read -r m; do
        umount "$m" || umount -l "$m"
    done
    rm -rf --one-file-system "$1"
}

root=""
bootstrap=""
cleanup() {
    status=$?
    trap - EXIT INT TERM
    [ -z "$bootstrap" ] || remove_root "$bootstrap"
    [ -z "$root" ] || remove_root "$root"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$cache"
if [ ! -s "$base" ]; then
    command -v debootstrap >/dev/null 2>&1 ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap
    mirror=$(host_mirror)
    if [ -z "$mirror" ]; then
        echo "in_debian_root.sh: no apt source for this machine's own release in /etc/apt" >&2
        exit 1
    fi
    echo "in_debian_root.sh: debootstrap $suite from $mirror"
    bootstrap=$(mktemp -d "$cache/bootstrap.XXXXXX")
    debootstrap --variant=minbase "$suite" "$bootstrap" "$mirror"
    # Written aside first, so that an interrupted run leaves no partial tarball behind.
    tar -C "$bootstrap" -cf "$base.part" .
    mv "$base.part" "$base"
    remove_root "$bootstrap"
    bootstrap=""
fi
root=$(mktemp -d "${TMPDIR:-/var/tmp}/vexa-$suite.XXXXXX")
tar -C "$root" -xf "$base"
chmod 755 "$root" # it becomes /, which apt's own user must traverse (after tar, which sets it)
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

# The source tree as a clean clone has it: what git tracks or would track, else all but builds.
mkdir "$root/src"
if git -C "$top" rev-parse --show-toplevel >/dev/null 2>&1; then
    git -C "$top" ls-files -z --cached --others --exclude-standard |
        tar -C "$top" --null -T - -cf - | tar -C "$root/src" -xf -
else
    tar -C "$top" --exclude='./build*' --exclude='./_build*' -cf - . | tar -C "$root/src" -xf -
fi
t1=$(now)

# COMMAND [ARGS...] from the top of the tree in the root, with a clean environment; through
# `online` in the machine's network namespace, through `offline` in one of its own.
online() { "$@"; }
offline() { unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"; }
in_root() {
    how=$1
    shift
    "$how" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb ${VEXA_FUZZ_SECONDS:+VEXA_FUZZ_SECONDS=$VEXA_FUZZ_SECONDS} \
        chroot "$root" /bin/sh -c 'cd /src && exec "$@"' sh "$@"
}
in_root online sh scripts/setup.sh
t2=$(now)

status=0
in_root offline "$@" || status=$?
t3=$(now)
echo "in_debian_root.sh: $suite root ready in $((t1 - t0)) s, set-up $((t2 - t1)) s, $* $((t3 - t2)) s (status $status)"
exit "$status"
