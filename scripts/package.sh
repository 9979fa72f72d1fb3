#!/usr/bin/env bash
# Builds the Debian package of Kestrano in build-package/, in Release with
# the distribution's hardening flags, and says where it is.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${PACKAGE_PACKAGES[@]}"

eval "$(dpkg-buildflags --export=sh)"
configure build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTRANO_BENCHMARKS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DKESTRANO_SYSTEMD_UNIT_DIR=/lib/systemd/system
cmake --build "$ROOT/build-package"
rm -f "$ROOT"/build-package/kestrano_*.deb
(cd "$ROOT/build-package" && cpack -G DEB >/dev/null)
echo "kestrano: the package is $(ls "$ROOT"/build-package/kestrano_*.deb)"
