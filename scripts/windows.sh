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
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix librsvg2-bin python3 wine xvfb xauth zip nsis)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
QT_VERSION=6.4.2
CACHE=/var/cache/kestrano
QT=$CACHE/qt-$QT_VERSION-mingw
QT_LOG=$CACHE/qt-$QT_VERSION-mingw.log
BUILD=$ROOT/build-windows
GOOGLETEST=$BUILD/googletest
# Where the MinGW runtime's DLLs are: the C++ library and GCC's, then winpthread.
MINGW_DLL_DIRS=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# Qt's project setup puts every program of a Windows build in the build's top
# folder, beside each other.
PROGRAMS=(kestrano kestrano-query kestrano-master)
# The suites that run on Windows too. The tools' own suites end the programs
# with Unix signals; their Windows side is checked by the steps further down.
QT_SUITES=(net_tests window_tests metrics_text_tests)
GOOGLETEST_SUITES=(query_tests rate_limiter_tests)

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
    { declare -f qt_configure_options configure_qt build_qt; cat "$TOOLCHAIN"; } | sha256sum | cut -d' ' -f1
}

# configure_qt WORK RECIPE: fetches Debian's qt6-base source into WORK and
# configures its build there, marked with the recipe.
configure_qt() {
    rm -rf "$1" "$QT" "$QT_LOG"
    mkdir -p "$1"
    add_source_entries
    (cd "$1" && logged "$QT_LOG" apt-get source "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)")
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

# Cross-builds the programs and the suites against the cached Qt. The
# benchmarks read /proc and stay on Linux.
build_programs() {
    configure build-windows -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQT_HOST_PATH=/usr \
        -DCMAKE_PREFIX_PATH="$QT;$GOOGLETEST" -DCMAKE_FIND_ROOT_PATH="$QT;$GOOGLETEST" \
        -DCMAKE_BUILD_TYPE=Release -DKESTRANO_WERROR=ON -DKESTRANO_BENCHMARKS=OFF
    cmake --build "$BUILD" -j2 --target "${PROGRAMS[@]}" "${QT_SUITES[@]}" "${GOOGLETEST_SUITES[@]}"
}

# windows_path PATH: PATH as Windows programs under Wine name it (drive Z: is /).
windows_path() {
    echo "Z:${1//\//\\}"
}

# Makes a Wine prefix in the build tree. Wine's Mono and Gecko are not
# installed: nothing here needs them, and their installers would ask.
prepare_wine() {
    export WINEPREFIX=$BUILD/wine WINEDEBUG=-all
    local dir path
    path=$(windows_path "$QT/bin")
    for dir in "${MINGW_DLL_DIRS[@]}"; do
        path+=";$(windows_path "$dir")"
    done
    export WINEPATH=$path
    [ -d "$WINEPREFIX/drive_c" ] && return 0
    WINEDLLOVERRIDES='mscoree=;mshtml=' wineboot -i
    wineserver -w
}

# count_results SUITE EXIT [PASSED [FAILED]]: adds a suite's counts to the totals.
# A suite that failed without a failed test (it crashed, say) counts as one failure.
count_results() {
    set -- "$1" "$2" "${3:-0}" "${4:-0}"
    [ "$2" -ne 0 ] && [ "$4" -eq 0 ] && set -- "$1" "$2" "$3" 1
    echo "$1: $3 passed, $4 failed"
    PASSED=$((PASSED + $3))
    FAILED=$((FAILED + $4))
}

# Runs a Qt Test suite under Wine on an X server of its own. Its text results
# go to a file, since Qt Test's output does not come through a pipe there.
run_qt_suite() {
    local results=$BUILD/results/$1.txt status=0
    (cd "$BUILD" && xvfb-run -a wine "$1.exe" -o "$(windows_path "$results"),txt") >/dev/null 2>&1 || status=$?
    grep -E '^(FAIL|QFATAL|QWARN)' "$results" || true
    count_results "$1" "$status" $(sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 \2/p' "$results")
}

# Runs a GoogleTest suite under Wine.
run_googletest_suite() {
    local results=$BUILD/results/$1.txt status=0
    wine "$BUILD/$1.exe" >"$results" 2>&1 || status=$?
    grep -E '^\[  FAILED  \] [A-Za-z]' "$results" || true
    count_results "$1" "$status" \
        "$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$results")" \
        "$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$results")"
}

# Under Wine, kestrano-query.exe asks a kestrano-master running on Linux for
# the sample list: it must print the 300 servers and nothing else.
check_query_against_linux_master() {
    local log out master port status=0
    configure build "${TEST_BUILD_OPTIONS[@]}"
    cmake --build "$ROOT/build" --target kestrano-master >/dev/null
    log=$BUILD/results/linux-master.log
    out=$BUILD/results/query-against-linux-master.txt
    "$ROOT/build/tools/kestrano-master/kestrano-master" --listen 127.0.0.1:0 "$ROOT/data/servers.txt" 2>"$log" &
    master=$!
    wait_for_master "$log" $master
    port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    wine "$BUILD/kestrano-query.exe" --master "127.0.0.1:$port" --all 2>/dev/null \
        | tr -d '\r' >"$out" || status=$?
    kill $master
    wait $master || true
    if [ "$(wc -l <"$out")" -ne 300 ] || grep -v -q -E '^([0-9]{1,3}\.){3}[0-9]{1,3}:[0-9]+$' "$out"; then
        status=1
    fi
    count_results "kestrano-query.exe against a master on Linux" $status $((status == 0)) $((status != 0))
}

# Runs every suite that runs on Windows, and sums up.
run_suites() {
    local suite
    PASSED=0 FAILED=0
    mkdir -p "$BUILD/results"
    for suite in "${GOOGLETEST_SUITES[@]}"; do
        run_googletest_suite "$suite"
    done
    for suite in "${QT_SUITES[@]}"; do
        run_qt_suite "$suite"
    done
    check_query_against_linux_master
    echo "$PASSED passed, $FAILED failed"
    [ "$FAILED" -eq 0 ]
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
echo "== the programs and the suites, for Windows"
build_programs
echo "== the suites under Wine"
prepare_wine
run_suites
