#!/usr/bin/env bash
# Builds Kestrano's Debian source package and its binary packages (kestrano,
# kestrano-query, kestrano-master) with dpkg-buildpackage, in build-package/,
# and says where they are.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing dpkg-dev
install_build_dependencies

version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
out=$ROOT/build-package
source_dir=$out/kestrano-$version
# The source package holds the tree as it stands, without builds or history.
rm -rf "$out"
mkdir -p "$source_dir"
tar -C "$ROOT" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$source_dir" -xf -
(cd "$source_dir" && dpkg-buildpackage -us -uc >"$out/build.log" 2>&1) || {
    tail -40 "$out/build.log" >&2
    echo "kestrano: the package build failed; its log is $out/build.log" >&2
    exit 1
}
rm -rf "$source_dir"
echo "kestrano: the packages are in $out:"
(cd "$out" && ls -1 ./*.deb ./*.dsc ./*.tar.* ./*.changes | sed 's|^\./|  |')
