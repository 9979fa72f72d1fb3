#!/usr/bin/env bash
# Runs the packages' own tests (debian/tests) with autopkgtest against the packages that
# scripts/package.sh built, in a throwaway copy of a minimal Debian 12: nothing is installed
# on this machine. The minimal Debian is made once with debootstrap and kept in the cache
# (KESTRANO_CACHE names another place); each run installs into a copy of it, then removes it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ "$(id -u)" -eq 0 ] || { echo "kestrano: the package tests run in a chroot, which needs root" >&2; exit 1; }
install_missing autopkgtest debootstrap

CACHE=${KESTRANO_CACHE:-/var/cache/kestrano}
BASE=$CACHE/bookworm-root
packages=$ROOT/build-package
version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
changes=$packages/kestrano_${version}_$(dpkg --print-architecture).changes
[ -f "$changes" ] || { echo "kestrano: $changes is missing; run scripts/package.sh first" >&2; exit 1; }

# The archive this machine's apt installs from.
archive() {
    cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | grep -m1 -E '^(URIs:|deb )' \
        | sed -E 's/^URIs:[[:space:]]*//; s/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//; s/[[:space:]].*//'
}

if [ ! -x "$BASE/bin/bash" ]; then
    echo "kestrano: making a minimal Debian 12 in $BASE (once)" >&2
    mkdir -p "$CACHE"
    rm -rf --one-file-system "$BASE.tmp"
    debootstrap --variant=minbase bookworm "$BASE.tmp" "$(archive)" >"$BASE.log" 2>&1 \
        || { tail -20 "$BASE.log" >&2; exit 1; }
    mv "$BASE.tmp" "$BASE"
fi

testbed=$(mktemp -d /var/tmp/kestrano-testbed.XXXXXX)
# Never into a file system mounted below it, should a mount have outlived its namespace.
trap 'rm -rf --one-file-system "$testbed"' EXIT
cp -a "$BASE/." "$testbed/"
# This machine's archive and name servers; and no service the packages bring
# starts in there, where it would run beside this machine's own.
cp /etc/resolv.conf "$testbed/etc/resolv.conf"
rm -f "$testbed/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$testbed/etc/apt/sources.list.d/" 2>/dev/null \
    || cp /etc/apt/sources.list "$testbed/etc/apt/"
printf '#!/bin/sh\nexit 101\n' >"$testbed/usr/sbin/policy-rc.d"
chmod +x "$testbed/usr/sbin/policy-rc.d"

# autopkgtest's chroot server, as it needs neither a running systemd nor a user
# namespace (a chroot, where this may itself run, refuses those). The testbed's
# /proc and /sys are mounted in a mount namespace of its own, so they go away
# with it; its /dev holds the few devices debootstrap made. A chroot's root is
# no mount point, so there the namespace's mounts keep the propagation the
# chroot's maker gave them rather than private.
propagation=private
unshare --mount --propagation private true 2>/dev/null || propagation=unchanged
results=$packages/autopkgtest
rm -rf "$results"
unshare --mount --propagation $propagation bash -c '
    testbed=$1
    shift
    mount -t proc proc "$testbed/proc" && mount -t sysfs sys "$testbed/sys" && exec "$@"' autopkgtest "$testbed" \
    autopkgtest --apt-upgrade --output-dir "$results" "$changes" -- chroot "$testbed"
