# Shared by run.sh and test.sh: installs what the build needs and builds.

set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages given that are not installed yet.
install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "kestrano: these Debian packages are missing. Install them as root, then run this again:" >&2
        echo "  apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "kestrano: installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgtest-dev libbenchmark-dev)
# What the Debian package's build needs: dpkg-shlibdeps, and rsvg-convert for the icons.
PACKAGE_PACKAGES=(cmake ninja-build g++ qt6-base-dev dpkg-dev librsvg2-bin)

# configure DIR [CMAKE OPTION...]: sets up a build of the project in ROOT/DIR.
configure() {
    local dir=$ROOT/$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}
