# Shared by run.sh and test.sh: installs what the build needs and builds.

set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# apt_install PACKAGE...: installs them as root, quietly. Where they cannot be
# fetched (no network, no package source that has them), says which are
# missing and the one line that installs them, not apt's own errors.
apt_install() {
    local log
    log=$(mktemp)
    echo "kestrano: installing $*" >&2
    if { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"; } >"$log" 2>&1; then
        rm -f "$log"
        return 0
    fi
    echo "kestrano: these Debian packages are missing, and apt-get could not fetch them" \
         "(apt's own words are in $log):" >&2
    echo "  $*" >&2
    echo "kestrano: once a package source answers (a network, or a local mirror in /etc/apt/sources.list)," \
         "install them, then run this again:" >&2
    echo "  apt-get install -y $*" >&2
    exit 1
}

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
    apt_install "${missing[@]}"
}

# The packages that give what debian/control's build needs and the system
# lacks: dpkg-checkbuilddeps's list, without versions, the first of each
# choice, and debhelper for the debhelper-compat it provides.
missing_build_dependencies() {
    { dpkg-checkbuilddeps "$ROOT/debian/control" 2>&1 || true; } \
        | sed -n 's/^dpkg-checkbuilddeps: error: Unmet build dependencies: //p' \
        | sed -e 's/([^)]*)//g' -e 's/ *| *[^ ]*//g' -e 's/\bdebhelper-compat\b/debhelper/g' -e 's/  */ /g' \
              -e 's/^ //' -e 's/ $//'
}

# Installs what debian/control says the packages' build needs, when any of it is missing.
install_build_dependencies() {
    dpkg-checkbuilddeps "$ROOT/debian/control" 2>/dev/null && return 0
    local missing
    missing=$(missing_build_dependencies)
    if [ -z "$missing" ]; then
        dpkg-checkbuilddeps "$ROOT/debian/control" || true
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "kestrano: the package's build dependencies are missing. Install them as root, then run this again:" >&2
        echo "  apt-get install -y $missing" >&2
        exit 1
    fi
    # shellcheck disable=SC2086 # one package a word
    apt_install $missing
}

# What building and running the programs needs, and what their tests and benchmarks add.
# libmicrohttpd serves the master's metrics.
RUN_PACKAGES=(cmake ninja-build g++ qt6-base-dev libmicrohttpd-dev pkg-config libsystemd-dev libwayland-dev)
BUILD_PACKAGES=("${RUN_PACKAGES[@]}" libgtest-dev libbenchmark-dev)
# What the tests need beyond the build: clang for the fuzz targets, Xvfb for the window on X,
# a headless Sway and Weston and Qt's Wayland plugin for the window on Wayland,
# locales: a Turkish locale, made in the build tree, for the letter-case tests;
# Prometheus's own parser for the master's metrics.
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev xvfb xauth sway weston qt6-wayland locales
               python3-prometheus-client)

# configure DIR [CMAKE OPTION...]: sets up a build of the project in ROOT/DIR, for
# a build that has no preset in CMakePresets.json.
configure() {
    local dir=$ROOT/$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

# wait_for_master LOG PID: waits until the kestrano-master PID says in LOG that
# it serves; fails when it ended first (a port already in use, say).
wait_for_master() {
    until grep -q 'serving' "$1"; do
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.05
    done
}
