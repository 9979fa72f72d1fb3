#!/usr/bin/env bash
# Cross-builds Kestrano for 64-bit Windows with MinGW-w64, against Qt and
# libmicrohttpd built from Debian's own sources into a cache outside the
# tree, then builds, tests under Wine and packages it with CMake's windows
# workflow preset (CMakePresets.json; windows/ holds what it installs and
# checks).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Everything here is heavy (Qt alone takes the better part of an hour on two
# cores), so it runs on idle time only and leaves the machine to its users.
if [ "$(nice)" -lt 19 ]; then
    exec nice -n 19 ionice -c3 bash "$0" "$@"
fi

WINDOWS_PACKAGES=(cmake ninja-build dpkg-dev make pkg-config qt6-base-dev libmicrohttpd-dev googletest
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix librsvg2-bin python3 python3-prometheus-client wine
    xvfb xauth zip nsis x11-apps xdotool imagemagick unzip)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
QT_VERSION=6.4.2
# Where Qt and libmicrohttpd for Windows are built and kept: the windows
# presets look for them there.
CACHE=/var/cache/kestrano
QT=$CACHE/qt-$QT_VERSION-mingw
QT_LOG=$CACHE/qt-$QT_VERSION-mingw.log
BUILD=$ROOT/build-windows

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

# qt_source_version: the version of Debian's qt6-base whose source is built,
# the one the host's Qt tools come from.
qt_source_version() {
    dpkg-query -W -f='${Version}' qt6-base-dev
}

# The recipe the cached Qt was built by: the functions that build it, the
# toolchain and the version of the source. A change to any of them, a Debian
# update of qt6-base among them, builds Qt again.
qt_recipe() {
    { declare -f qt_configure_options configure_qt build_qt; cat "$TOOLCHAIN"; qt_source_version; } \
        | sha256sum | cut -d' ' -f1
}

# configure_qt WORK RECIPE: fetches Debian's qt6-base source into WORK and
# configures its build there, marked with the recipe.
configure_qt() {
    rm -rf "$1" "$QT" "$QT_LOG"
    mkdir -p "$1"
    add_source_entries
    (cd "$1" && logged "$QT_LOG" apt-get source "qt6-base=$(qt_source_version)")
    logged "$QT_LOG" cmake -S "$1"/qt6-base-*/ -B "$1/build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$QT" $(qt_configure_options)
    echo "$2" >"$1/recipe"
}

# Builds qt6-base for Windows into QT, unless QT was built by this recipe. A
# build of the same recipe that was stopped goes on where it stopped.
build_qt() {
    local recipe work=$CACHE/qt-build
    recipe=$(qt_recipe)
    [ "$(cat "$QT/recipe" 2>/dev/null)" = "$recipe" ] && return 0
    echo "== Qt $QT_VERSION for Windows, into $QT (about 40 minutes on two cores; log: $QT_LOG)"
    [ "$(cat "$work/recipe" 2>/dev/null)" = "$recipe" ] || configure_qt "$work" "$recipe"
    logged "$QT_LOG" cmake --build "$work/build" -j2
    logged "$QT_LOG" cmake --install "$work/build"
    cp "$work/recipe" "$QT/recipe"
    rm -rf "$work"
}

# microhttpd_source_version: the version of Debian's libmicrohttpd whose
# source is built, the one the master on Linux links.
microhttpd_source_version() {
    dpkg-query -W -f='${Version}' libmicrohttpd-dev
}

# The recipe the cached libmicrohttpd was built by: the function that builds
# it and the version of the source. It is Qt's recipe apart, so that a
# change to it builds libmicrohttpd again, and Qt not.
microhttpd_recipe() {
    { declare -f build_microhttpd; microhttpd_source_version; } | sha256sum | cut -d' ' -f1
}

# Builds Debian's libmicrohttpd source for Windows into MICROHTTPD, unless it
# was built by this recipe. Its configure script comes generated, so no
# autotools are needed. A DLL, as its licence (LGPL 2.1) lets users put in
# a build of their own; plain HTTP, as the master serves nothing else; no
# documents, examples or tests to build.
build_microhttpd() {
    local recipe work=$CACHE/libmicrohttpd-build
    recipe=$(microhttpd_recipe)
    [ "$(cat "$MICROHTTPD/recipe" 2>/dev/null)" = "$recipe" ] && return 0
    echo "== libmicrohttpd for Windows, into $MICROHTTPD (log: $MICROHTTPD_LOG)"
    rm -rf "$work" "$MICROHTTPD" "$MICROHTTPD_LOG"
    mkdir -p "$work/build"
    add_source_entries
    (cd "$work" && logged "$MICROHTTPD_LOG" apt-get source "libmicrohttpd=$(microhttpd_source_version)")
    (cd "$work/build" && logged "$MICROHTTPD_LOG" ../libmicrohttpd-*/configure --host=x86_64-w64-mingw32 \
        CC=x86_64-w64-mingw32-gcc-posix --prefix="$MICROHTTPD" --enable-shared --disable-static \
        --disable-https --without-gnutls --disable-doc --disable-examples --disable-curl)
    logged "$MICROHTTPD_LOG" make -C "$work/build" -j2
    logged "$MICROHTTPD_LOG" make -C "$work/build" install
    echo "$recipe" >"$MICROHTTPD/recipe"
    rm -rf "$work"
}

# Builds Qt and libmicrohttpd into the cache where needed, and says there how
# Qt was built and which libmicrohttpd is the one to build against.
fill_cache() {
    mkdir -p "$CACHE"
    # libmicrohttpd for Windows is named by the version of its source, which
    # is known once the packages are in.
    MICROHTTPD=$CACHE/libmicrohttpd-$(microhttpd_source_version)-mingw
    MICROHTTPD_LOG=$MICROHTTPD.log
    # One build of each at a time: a second run waits for the first one's.
    (flock 9 && build_microhttpd) 9>"$CACHE/libmicrohttpd.lock"
    ln -sfn "$(basename "$MICROHTTPD")" "$CACHE/libmicrohttpd-mingw"
    (flock 9 && build_qt) 9>"$CACHE/qt.lock"
    # The zip's note on Qt's source gives the configure options.
    qt_configure_options >"$QT/configure-options.txt"
}

# Ends the prefix's Wine server and its desktop process. They outlive the
# programs that started them and keep the X display they found: a window
# asked for on another display then cannot be made.
end_wine() {
    WINEPREFIX=$BUILD/wine wineserver -k 2>/dev/null || true
    WINEPREFIX=$BUILD/wine wineserver -w
}

# screenshot PNG COMMAND...: starts the window on an X server of its own and
# takes a picture of the screen once the window is shown.
screenshot() {
    local png=$1
    shift
    xvfb-run -a -s '-screen 0 1024x600x24' bash -c '
        "${@:2}" >/dev/null 2>&1 &
        xdotool search --sync --onlyvisible --name "^Kestrano" >/dev/null
        xdotool search --sync --onlyvisible --name "^Kestrano" getwindowgeometry >&2
        sleep 1 # the first paint follows the map
        xwd -root -silent | convert xwd:- "$1"
        kill $!' _ "$png" "$@"
}

# The window under Wine beside the window on Linux, for a person to compare:
# the Linux one the checks are made against, the Wine one from the stage.
compare_windows() {
    local results=$BUILD/results version
    version=$(sed -n 's/^project(Kestrano VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
    mkdir -p "$results"
    end_wine
    screenshot "$results/window-linux.png" "$BUILD/windows/linux/app/kestrano"
    WINEPATH= screenshot "$results/window-wine.png" "$BUILD/wine-run.sh" \
        "$BUILD/windows/kestrano-$version-win64/kestrano.exe"
    end_wine
    convert "$results/window-linux.png" "$results/window-wine.png" +append "$results/window-linux-and-wine.png"
    echo "screenshots: $results/window-linux-and-wine.png (Linux left, Wine right)"
}

install_missing "${WINDOWS_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
SECONDS=0
fill_cache
CACHE_SECONDS=$SECONDS
SECONDS=0
# The suites and checks under Wine share one X server: the Wine server keeps the first display it is given.
end_wine
(cd "$ROOT" && xvfb-run -a cmake --workflow --preset windows)
end_wine
(cd "$ROOT" && ctest --preset windows-package)
WORKFLOW_SECONDS=$SECONDS
compare_windows
echo "took: Qt and libmicrohttpd ${CACHE_SECONDS} s, the build, the suites, the zip and the installer ${WORKFLOW_SECONDS} s"
