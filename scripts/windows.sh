#!/usr/bin/env bash
# Cross-builds Kestrano for 64-bit Windows with MinGW-w64, against Qt built
# from Debian's own qt6-base source into a cache outside the tree.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Everything here is heavy (Qt alone takes the better part of an hour on two
# cores), so it runs on idle time only and leaves the machine to its users.
if [ "$(nice)" -lt 19 ]; then
    exec nice -n 19 ionice -c3 bash "$0" "$@"
fi

WINDOWS_PACKAGES=(cmake ninja-build dpkg-dev qt6-base-dev googletest
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine xvfb xauth zip)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
QT_VERSION=6.4.2
CACHE=/var/cache/kestrano
QT=$CACHE/qt-$QT_VERSION-mingw
QT_LOG=$CACHE/qt-$QT_VERSION-mingw.log
BUILD=$ROOT/build-windows
GOOGLETEST=$BUILD/googletest

# logged LOG COMMAND...: runs COMMAND with its output added to LOG, and shows
# the end of LOG when it fails.
logged() {
    local log=$1
    shift
    "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; return 1; }
}

# Adds a deb-src entry for each archive the system installs from, so that
# apt-get source fetches the very qt6-base the host's Qt tools were built from.
add_source_entries() {
    local sources=/etc/apt/sources.list.d/debian.sources
    local entries=/etc/apt/sources.list.d/kestrano-deb-src.sources
    [ -f "$entries" ] && return 0
    sed 's/^Types: deb$/Types: deb-src/' "$sources" >"$entries"
    apt-get update -qq
}

# Qt's configure options for Windows. OpenGL goes off through its input: with
# the feature off alone, dynamic GL stays on and the windows platform fails to
# build. Direct2D stays on, as qwindows.dll does not link without it. Debian's
# tarball has no Wintab header, hence no tablet events. The bundled third-party
# libraries keep any MinGW package installed here out of the build.
qt_configure_options() {
    local feature
    echo -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    echo -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    echo -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    for feature in sql dbus printsupport concurrent xml pkg_config openssl tabletevent; do
        echo "-DFEATURE_$feature=OFF"
    done
    echo -DINPUT_opengl=no
    for feature in zlib pcre2 freetype harfbuzz png jpeg doubleconversion libb2 textmarkdownreader; do
        echo "-DFEATURE_system_$feature=OFF"
    done
}

# The recipe the cached Qt was built by: the functions that build it and the
# toolchain. A change to any of them builds Qt again.
qt_recipe() {
    { declare -f qt_configure_options build_qt; cat "$TOOLCHAIN"; } | sha256sum | cut -d' ' -f1
}

# Builds qt6-base for Windows into QT, unless QT was built by this recipe.
build_qt() {
    local recipe work=$CACHE/qt-build
    recipe=$(qt_recipe)
    [ "$(cat "$QT/recipe" 2>/dev/null)" = "$recipe" ] && return 0
    echo "== Qt $QT_VERSION for Windows, into $QT (about 40 minutes on two cores; log: $QT_LOG)"
    add_source_entries
    rm -rf "$work" "$QT" "$QT_LOG"
    mkdir -p "$work"
    (cd "$work" && logged "$QT_LOG" apt-get source "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)")
    logged "$QT_LOG" cmake -S "$work"/qt6-base-*/ -B "$work/build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$QT" $(qt_configure_options)
    logged "$QT_LOG" cmake --build "$work/build" -j2
    logged "$QT_LOG" cmake --install "$work/build"
    echo "$recipe" >"$QT/recipe"
    rm -rf "$work"
}

# Cross-builds GoogleTest from Debian's sources into the build tree, for the
# suites written with it.
build_googletest() {
    [ -f "$GOOGLETEST/lib/libgtest.a" ] && return 0
    logged "$BUILD/googletest.log" cmake -S /usr/src/googletest -B "$BUILD/googletest-build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
        -DCMAKE_INSTALL_PREFIX="$GOOGLETEST"
    logged "$BUILD/googletest.log" cmake --build "$BUILD/googletest-build" -j2
    logged "$BUILD/googletest.log" cmake --install "$BUILD/googletest-build"
}

install_missing "${WINDOWS_PACKAGES[@]}"
mkdir -p "$CACHE"
# One Qt build at a time: a second run waits for the first one's Qt.
exec 9>"$CACHE/qt.lock"
flock 9
build_qt
exec 9>&-
mkdir -p "$BUILD"
build_googletest
