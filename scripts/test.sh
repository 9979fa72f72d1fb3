#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then again under AddressSanitizer
# and UndefinedBehaviorSanitizer, and builds a Release build, whose optimiser warns of more; each
# build a workflow preset (CMakePresets.json). Then the run command, and the Debian packages with
# their own tests.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${TEST_PACKAGES[@]}"
cd "$ROOT"

echo "== build and test"
cmake --workflow --preset werror

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset sanitize

echo "== a Release build, warnings as errors: the optimiser warns of what the others do not see"
cmake --workflow --preset optimised

echo "== the portable UDP path (one datagram a read, as elsewhere than Linux): the suites labelled udp"
cmake --workflow --preset portable

echo "== fuzz every parser for a short while (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --workflow --preset fuzz

echo "== the run command without a display: the servers alone on standard output, exit 0"
# Once with its own master, once with a master already answering on the port.
check_run() {
    local out err status=0
    out=$(mktemp) err=$(mktemp)
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$ROOT/scripts/run.sh" >"$out" 2>"$err" || status=$?
    if [ $status -ne 0 ] || [ "$(wc -l <"$out")" -ne 300 ] || grep -v -q -E '^([0-9]{1,3}\.){3}[0-9]{1,3}:[0-9]+$' "$out" \
        || grep -q 'kestrano-master:' "$err"; then
        echo "the run command $1: exit $status, $(wc -l <"$out") lines on standard output" >&2
        head -5 "$out" >&2
        cat "$err" >&2
        exit 1
    fi
    echo "the run command $1: 300 servers, exit 0"
    rm -f "$out" "$err"
}
check_run "with its own master"
master_log=$(mktemp)
"$ROOT/build/tools/kestrano-master/kestrano-master" "$ROOT/data/servers.txt" 2>"$master_log" &
running=$!
wait_for_master "$master_log" $running
check_run "with a master already on the port"
kill $running
rm -f "$master_log"

echo "== the Debian packages: lintian, what each holds, and their own tests (autopkgtest)"
install_missing lintian
bash "$ROOT/scripts/package.sh"
packages=$ROOT/build-package
version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
lintian --allow-root --fail-on error,warning "$packages/kestrano_$version.dsc" "$packages"/*_"$version"_*.deb
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for package in kestrano kestrano-query kestrano-master; do
    dpkg-deb -x "$packages/${package}_${version}_$arch.deb" "$unpacked/$package"
done

# holds PACKAGE PATH, lacks PACKAGE PATH: each file is in the package it belongs to, and only there.
holds() { test -e "$unpacked/$1/$2" || { echo "$1 lacks $2" >&2; exit 1; }; }
lacks() { test ! -e "$unpacked/$1/$2" || { echo "$1 should not hold $2" >&2; exit 1; }; }
desktop_entry=usr/share/applications/net.kestrano.Kestrano.desktop
metainfo=usr/share/metainfo/net.kestrano.Kestrano.metainfo.xml
unit=lib/systemd/system/kestrano-master.service
for package in kestrano kestrano-query kestrano-master; do
    holds $package usr/share/doc/$package/README.gz
    for program in kestrano kestrano-query kestrano-master; do
        if [ $program = $package ]; then holds $package usr/bin/$program; else lacks $package usr/bin/$program; fi
    done
done
holds kestrano $desktop_entry
holds kestrano $metainfo
holds kestrano-master $unit
holds kestrano-master usr/share/kestrano/servers.txt
# The unit names what the package holds: its program and the list it serves,
# which the operator edits and an upgrade keeps (a conffile).
read -r -a named <<<"$(sed -n -e 's/^ExecStart=\([^ ]*\).*/\1/p' -e 's/^Environment=KESTRANO_LIST=//p' \
                           "$unpacked/kestrano-master/$unit" | tr '\n' ' ')"
[ ${#named[@]} -eq 2 ] || { echo "the unit names no program or no list: ${named[*]}" >&2; exit 1; }
for path in "${named[@]}"; do
    holds kestrano-master "${path#/}"
done
dpkg-deb -I "$packages/kestrano-master_${version}_$arch.deb" conffiles | grep -q -x /etc/kestrano/servers.txt \
    || { echo "kestrano-master does not keep /etc/kestrano/servers.txt as a conffile" >&2; exit 1; }
for package in kestrano-query kestrano-master; do
    holds $package usr/share/bash-completion/completions/$package
    lacks $package $desktop_entry
    lacks $package $metainfo
    # The command-line programs need no GUI library, nor does anything they need.
    depends=$(dpkg-deb -f "$packages/${package}_${version}_$arch.deb" Depends | tr ',|' '\n\n' \
              | sed -E 's/\(.*\)//; s/[[:space:]]//g')
    if apt-cache depends --recurse --important $depends | grep -E '^[a-z]' | grep -E -q 'gui|widgets|qpa'; then
        echo "$package depends on a GUI library" >&2
        exit 1
    fi
done
lacks kestrano $unit
lacks kestrano-query $unit
# On a Wayland desktop the window opens natively, where Recommends are installed (the default).
dpkg-deb -f "$packages/kestrano_${version}_$arch.deb" Recommends | grep -q -w qt6-wayland \
    || { echo "kestrano does not recommend qt6-wayland" >&2; exit 1; }
# The master serves its figures over libmicrohttpd; Qt's HTTP server and web
# sockets are in no package's dependencies.
master_depends=$(dpkg-deb -f "$packages/kestrano-master_${version}_$arch.deb" Depends)
grep -q libmicrohttpd <<<"$master_depends" \
    || { echo "kestrano-master does not depend on libmicrohttpd: $master_depends" >&2; exit 1; }
for package in kestrano kestrano-query kestrano-master; do
    if dpkg-deb -f "$packages/${package}_${version}_$arch.deb" Depends | grep -E -q 'httpserver|websockets'; then
        echo "$package depends on Qt HTTP Server or Qt WebSockets" >&2
        exit 1
    fi
done

# What a user meets once they are installed: the programs run and say the
# package's version, the unit loads and reloads, the desktop entry and the
# metainfo validate, the man pages render.
bash "$ROOT/scripts/autopkgtest.sh"
