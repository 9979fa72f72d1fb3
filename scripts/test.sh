#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then again under AddressSanitizer
# and UndefinedBehaviorSanitizer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev xvfb xauth

# The window tests need no display; the ones on X start an Xvfb of their own.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== build and test"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANO_WERROR=ON
cmake --build "$ROOT/build"
ctest --test-dir "$ROOT/build" --output-on-failure --no-tests=error -j2

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
configure build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTRANO_SANITIZE=ON -DKESTRANO_WERROR=ON
cmake --build "$ROOT/build-sanitize"
ctest --test-dir "$ROOT/build-sanitize" --output-on-failure --no-tests=error -j2

echo "== the portable UDP path (one datagram a read, as elsewhere than Linux): the network, window and tool tests"
configure build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANO_BATCHED_UDP=OFF -DKESTRANO_WERROR=ON
cmake --build "$ROOT/build-portable" --target net_tests window_tests tools_tests kestrano-query kestrano-master
ctest --test-dir "$ROOT/build-portable" --output-on-failure --no-tests=error -j2 -R '^(net_tests|window_tests|tools_tests)$'

echo "== fuzz every parser for a short while (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANO_FUZZ=ON -DKESTRANO_WERROR=ON
cmake --build "$ROOT/build-fuzz"
ctest --test-dir "$ROOT/build-fuzz" --output-on-failure --no-tests=error -j2

echo "== the Debian package: lintian, the desktop entry, the metainfo, the man pages, the programs"
install_missing lintian desktop-file-utils appstream man-db
bash "$ROOT/scripts/package.sh"
package=$(ls "$ROOT"/build-package/kestrano_*.deb)
lintian --allow-root --fail-on error,warning "$package"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/kestrano.desktop"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
for page in "$unpacked"/usr/share/man/man1/*.1.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
done
for program in kestrano kestrano-query kestrano-master; do
    "$unpacked/usr/bin/$program" --version
done
